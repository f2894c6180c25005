"""Follows the test room's status from the moment a run's output names its
display page, and prints the first status line the page reported for a
video track (one with "packets lost" in it). Exits 1, saying so, when none
came within SECONDS.
Usage: first_status.py OUT SECONDS
OUT's lines may start with a time stamp."""
import json
import re
import sys
import time
import urllib.request


def page_of(out):
    try:
        with open(out, errors="replace") as lines:
            found = re.search(r"^(?:[0-9.]+ )?its display page: (\S+)", lines.read(), re.M)
    except OSError:
        return None
    return found.group(1) if found else None


def main(out, seconds):
    deadline = time.monotonic() + seconds
    page = None
    while time.monotonic() < deadline:
        page = page or page_of(out)
        if page:
            try:
                with urllib.request.urlopen(page + "status", timeout=2) as answer:
                    line = (json.load(answer).get("result") or {}).get("status_line") or ""
                if "packets lost" in line:
                    print(line)
                    return 0
            except (OSError, ValueError):
                pass
        # The page reports once a second: a look every 50 ms sees its first.
        time.sleep(0.05)
    print(f"no status line for a video track in {seconds:.0f} s")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], float(sys.argv[2])))
