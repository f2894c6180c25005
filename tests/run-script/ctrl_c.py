"""Presses Ctrl-C in the run command's terminal while it fetches a status
line: runs COMMAND in a terminal of its own (a pseudo-terminal, the command
in its foreground), and once OUTPUT shows READY, stops the test room so the
next fetch of what it decodes hangs, waits for that fetch to start, presses
Ctrl-C and lets the room go on. Copies the terminal to OUTPUT; exits with
the command's status (or 124 when it did not end within 60 s).
Usage: ctrl_c.py OUTPUT READY -- COMMAND..."""
import os
import pty
import re
import signal
import sys
import time

from terminal_copy import copy_from


def room_pids():
    pids = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/comm") as comm:
                if comm.read().strip() == "room":
                    pids.append(int(entry))
        except (OSError, ValueError):
            pass
    return pids


def main(argv):
    if len(argv) < 5 or argv[3] != "--":
        print(__doc__)
        return 2
    output_path, ready = argv[1], re.compile(argv[2].encode(), re.M)
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(argv[4], argv[4:])
    seen = b""
    plan = None  # when to press Ctrl-C and when to let the room go on
    deadline = time.monotonic() + 120
    stopped = []
    with open(output_path, "wb") as output:
        while time.monotonic() < deadline:
            if plan is None and ready.search(seen):
                stopped = room_pids()
                for room in stopped:
                    os.kill(room, signal.SIGSTOP)
                # The next fetch starts within 5 s and then hangs on the room.
                now = time.monotonic()
                plan = [now + 6.5, now + 7.0]
                deadline = now + 60
            if plan and len(plan) == 2 and time.monotonic() >= plan[0]:
                os.write(terminal, b"\x03")
                output.write(b"\n[test: Ctrl-C pressed]\n")
                plan.pop(0)
            elif plan and len(plan) == 1 and time.monotonic() >= plan[0]:
                for room in stopped:
                    os.kill(room, signal.SIGCONT)
                plan.pop(0)
            chunk = copy_from(terminal, output)
            if chunk is None:
                break  # the command and everything on its terminal ended
            seen += chunk
        else:
            for room in stopped:
                os.kill(room, signal.SIGCONT)
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return 124
    for room in stopped:
        try:
            os.kill(room, signal.SIGCONT)
        except OSError:
            pass
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
