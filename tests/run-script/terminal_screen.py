"""Prints what a terminal shows, line by line, after the bytes of COPY (a
copy of what a program wrote to its terminal, as on_terminal.py keeps) up
to the first line that matches UNTIL (a regular expression), or all of
them: a carriage return goes back to the line's start and what follows
writes over it, a backspace goes back one place, an erase to the line's end
(ESC [ K) erases; other escape sequences show nothing. The lines the test
drivers add to the copy ("[test: typed ...]") are not the terminal's: left
out. The last line printed is the one the cursor is on (empty once a line
has ended).
Usage: terminal_screen.py COPY [UNTIL]"""
import re
import sys


def screen(data):
    lines, row, column = [[]], 0, 0
    escape = re.compile(rb"\x1b\[[0-9;?]*([@-~])")
    position = 0
    while position < len(data):
        sequence = escape.match(data, position)
        if sequence:
            if sequence.group(1) == b"K":
                del lines[row][column:]
            position = sequence.end()
            continue
        byte = data[position:position + 1]
        position += 1
        if byte == b"\r":
            column = 0
        elif byte == b"\n":
            row += 1
            if row == len(lines):
                lines.append([])
        elif byte == b"\b":
            column = max(0, column - 1)
        elif byte >= b" ":
            line = lines[row]
            line.extend([b" "] * (column + 1 - len(line)))
            line[column] = byte
            column += 1
    return [b"".join(line).decode(errors="replace") for line in lines]


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__)
        return 2
    with open(argv[1], "rb") as copy:
        data = copy.read()
    if len(argv) == 3:
        until = re.search(argv[2].encode(), data, re.M)
        if until:
            data = data[:until.start()]
    data = re.sub(rb"\n\[test: [^\n]*\]\n", b"", data)
    for line in screen(data):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
