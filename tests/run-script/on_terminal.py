"""Runs COMMAND as a person does in a terminal: on a pseudo-terminal of its
own, in its foreground, and types into it: for each WHEN SECONDS TEXT, in
turn, SECONDS after what the terminal shows matches WHEN (a regular
expression), it types TEXT (\\n for Enter, \\x03 for Ctrl-C, \\x1a for
Ctrl-Z). Copies the terminal to OUTPUT, with a line for each thing typed;
exits with the command's status (124 when it did not end within 120 s).
After a Ctrl-C or a Ctrl-Z it prints how long the command took to end.
Usage: on_terminal.py OUTPUT [WHEN SECONDS TEXT]... -- COMMAND..."""
import os
import pty
import re
import sys
import time

from terminal_copy import copy_from


def main(argv):
    if "--" not in argv:
        print(__doc__)
        return 2
    split = argv.index("--")
    output_path, pairs, command = argv[1], argv[2:split], argv[split + 1:]
    if len(pairs) % 3 or not command:
        print(__doc__)
        return 2
    answers = [(re.compile(pairs[i].encode(), re.M), float(pairs[i + 1]),
                pairs[i + 2].encode().decode("unicode_escape").encode()) for i in range(0, len(pairs), 3)]
    matched_at = None
    pid, terminal = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    seen = b""
    status = None
    interrupted_at = None
    interrupted_by = b""
    deadline = time.monotonic() + 120
    with open(output_path, "wb") as output:
        while time.monotonic() < deadline:
            if answers and matched_at is None and answers[0][0].search(seen):
                matched_at = time.monotonic()
            if matched_at is not None and time.monotonic() >= matched_at + answers[0][1]:
                _, _, text = answers.pop(0)
                matched_at = None
                seen = b""  # the next WHEN is looked for in what comes after
                os.write(terminal, text)
                output.write(b"\n[test: typed %r]\n" % text)
                for key, name in ((b"\x03", b"Ctrl-C"), (b"\x1a", b"Ctrl-Z")):
                    if key in text:
                        interrupted_at, interrupted_by = time.monotonic(), name
            chunk = copy_from(terminal, output)
            if chunk is None or (not chunk and status is not None):
                break  # everything on the terminal, or the command, ended and all it showed is read
            seen += chunk
            if status is None:
                done, waited = os.waitpid(pid, os.WNOHANG)
                if done:
                    status = waited
        else:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return 124
        if status is None:
            _, status = os.waitpid(pid, 0)
        if interrupted_at is not None:
            output.write(b"\n[test: ended %.1f s after %s]\n" % (time.monotonic() - interrupted_at, interrupted_by))
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
