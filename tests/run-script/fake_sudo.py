"""Plays Debian's sudo for an ordinary user with a password: asks for it on
the terminal (/dev/tty) with echo off, then runs COMMAND, and asks no more
once given it (TICKET, a file, says it was). With -n it never asks (fails
as sudo does), with -v it only asks. As sudo's, its prompt puts the
terminal back as it was, and ends its line, before a Ctrl-C ends it (status
1) or a Ctrl-Z stops it, and asks again once continued; asked from the
background, it is stopped by the terminal (SIGTTOU) before it writes a
prompt. With --forgets, as a sudo that keeps no password between commands
(timestamp_timeout=0), it asks every time, though it still makes TICKET.
Usage: fake_sudo.py TICKET [--forgets] [-n] [-v] [COMMAND...]"""
import os
import signal
import sys
import termios

PROMPT = b"[sudo] password for person: "


def ask(tty):
    settings = termios.tcgetattr(tty)
    quiet = termios.tcgetattr(tty)
    quiet[3] &= ~termios.ECHO

    def put_back(signum, _frame):
        termios.tcsetattr(tty, termios.TCSANOW, settings)
        os.write(tty, b"\n")
        if signum == signal.SIGINT:
            os.write(2, b"sudo: a password is required\n")
            os._exit(1)
        handler = signal.signal(signum, signal.SIG_DFL)
        os.kill(os.getpid(), signum)
        # Continued after a stop: the prompt again.
        signal.signal(signum, handler)
        termios.tcsetattr(tty, termios.TCSANOW, quiet)
        os.write(tty, b"\n" + PROMPT)

    signal.signal(signal.SIGINT, put_back)
    signal.signal(signal.SIGTSTP, put_back)
    termios.tcsetattr(tty, termios.TCSANOW, quiet)
    os.write(tty, PROMPT)
    password = b""
    while not password.endswith(b"\n"):
        chunk = os.read(tty, 1024)
        if not chunk:
            break
        password += chunk
    termios.tcsetattr(tty, termios.TCSANOW, settings)
    os.write(tty, b"\n")
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGTSTP, signal.SIG_DFL)
    return password.rstrip(b"\n") == b"hunter2"


def main(argv):
    ticket, args = argv[1], argv[2:]
    flags = set()
    while args and args[0].startswith("-"):
        flags.add(args.pop(0))
    if "--forgets" in flags or not os.path.exists(ticket):
        if "-n" in flags:
            print("sudo: a password is required", file=sys.stderr)
            return 1
        try:
            tty = os.open("/dev/tty", os.O_RDWR)
        except OSError:
            print("sudo: a terminal is required to read the password", file=sys.stderr)
            return 1
        if not ask(tty):
            print("sudo: 1 incorrect password attempt", file=sys.stderr)
            return 1
        open(ticket, "w").close()
    if "-v" in flags or not args:
        return 0
    os.execvp(args[0], args)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
