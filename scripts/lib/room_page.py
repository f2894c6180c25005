"""What the run scripts ask of the test room's display page, each as one
line of text and never a traceback:
  opened PAGE SECONDS [BROWSER_PID]  waits until a page is open (exit 0), or
                                     prints why it is not (exit 1)
  report PAGE SECONDS [LOG]          every 5 s, what the page decodes; ends
                                     at SECONDS, with a last report (0: never)
  screenshot PAGE FILE SECONDS       writes the page's picture to FILE
  summary RESULT [LOG]               what the room decoded, from its result
LOG is the sharing program's log, which says whether it shares sound: sound
that is silent sends no packets, so the page alone can't tell it from none.
"""
import json
import math
import signal
import sys
import time
import urllib.error
import urllib.request

# The run scripts end their children with SIGINT: that is the end, not an error.
signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))


def sharing_sound(log):
    """Whether the sharing program's log says it shares sound now."""
    said = False
    try:
        with open(log, errors="replace") as lines:
            for line in lines:
                if "audio on: " in line:
                    said = True
                elif "no audio: " in line or line.rstrip().endswith("audio off"):
                    said = False
    except OSError:
        pass
    return said


def sound_text(audio, before=None, log=None):
    """Whether sound came, and its level (RMS, in dBFS) since `before` (an
    earlier report of the same share) or over the whole share."""
    if not audio or not audio.get("packets"):
        return "sound on (silent)" if log and sharing_sound(log) else "no sound"
    codec = audio.get("codec") or "sound"
    energy = audio.get("energy", 0) - (before or {}).get("energy", 0)
    duration = audio.get("duration", 0) - (before or {}).get("duration", 0)
    if energy <= 0 or duration <= 0:
        return f"sound on ({codec}, silent)"
    return f"sound on ({codec}, level {10 * math.log10(energy / duration):.0f} dBFS)"


def status_line(page, before, log):
    """One status line; `before` holds the last sound figures of the share."""
    try:
        with urllib.request.urlopen(page + "status", timeout=5) as answer:
            status = json.load(answer)
    except (OSError, ValueError) as error:
        return f"room: no status ({error})"
    result = status.get("result")
    if not status.get("session") or not result:
        return "room: waiting for the share"
    audio = result.get("audio") or {}
    sound = sound_text(audio, before.get(status["session"]), log)
    before.clear()
    before[status["session"]] = audio
    return (f"room decodes: {result.get('status_line') or 'nothing yet'}; "
            f"{result.get('frames_decoded', 0)} frames decoded; {sound}")


def browser_gone(pid):
    """Whether the browser the script started has exited (a zombie counts)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def opened(page, seconds, browser):
    # The room answers "503" for its snapshot while no page is open.
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            urllib.request.urlopen(page + "snapshot.png", timeout=1).close()
            return 0
        except urllib.error.HTTPError as error:
            if error.code != 503:
                return 0
        except OSError:
            return 0  # no quick answer: an open page is drawing its picture
        if browser and browser_gone(browser):
            print("the browser exited before it opened the page")
            return 1
        time.sleep(0.5)
    print(f"no browser opened it in {seconds:.0f} s")
    return 1


def report(page, seconds, log):
    # On the 5 s from the start, whatever a fetch took; the last at SECONDS
    # itself, so the run ends then, not at the next 5 s.
    started = time.monotonic()
    before = {}
    due = started
    while True:
        due += 5
        last = seconds > 0 and due >= started + seconds
        if last:
            due = started + seconds
        time.sleep(max(0.0, due - time.monotonic()))
        print(status_line(page, before, log), flush=True)
        if last:
            return 0


def screenshot(page, file, seconds):
    try:
        with urllib.request.urlopen(page + "snapshot.png", timeout=seconds) as picture:
            data = picture.read()
    except urllib.error.HTTPError as error:
        print(f"no screenshot: the display page sent none ({error.code}: "
              f"{error.read().decode(errors='replace').strip()})")
        return 1
    except OSError as error:
        print(f"no screenshot: the room did not answer ({error})")
        return 1
    try:
        with open(file, "wb") as out:
            out.write(data)
    except OSError as error:
        print(f"no screenshot: {error}")
        return 1
    print(f"screenshot of the display page: {file}")
    return 0


def summary(file, log):
    try:
        with open(file) as saved:
            result = json.load(saved)
    except (OSError, ValueError):
        return 1
    print(f"the room decoded: {result.get('codec')} {result.get('width')}x{result.get('height')}, "
          f"{result.get('frames_decoded')} frames; {sound_text(result.get('audio'), log=log)}")
    return 0


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "opened" and len(argv) in (4, 5):
        return opened(argv[2], float(argv[3]), int(argv[4]) if len(argv) == 5 else 0)
    if command == "report" and len(argv) in (4, 5):
        return report(argv[2], float(argv[3]), argv[4] if len(argv) == 5 else None)
    if command == "screenshot" and len(argv) == 5:
        return screenshot(argv[2], argv[3], float(argv[4]))
    if command == "summary" and len(argv) in (3, 4):
        return summary(argv[2], argv[3] if len(argv) == 4 else None)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
