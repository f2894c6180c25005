"""Prints the room the Lumaspire window fills in when it opens: the first of
the rooms its settings file (client.json) remembers, read as the window
reads it. Prints nothing when there is none (a first run, a file it can't
read or understand)."""
import json
import os
import stat
import sys

# The most of the file the window reads.
MOST_BYTES = 1 << 20


def settings_path():
    """Where the window keeps client.json: APPDATA (set, even empty), else
    XDG_CONFIG_HOME (set and not empty), else HOME's .config."""
    if "APPDATA" in os.environ:
        base = os.environ["APPDATA"]
    elif os.environ.get("XDG_CONFIG_HOME"):
        base = os.environ["XDG_CONFIG_HOME"]
    elif "HOME" in os.environ:
        base = os.path.join(os.environ["HOME"], ".config")
    else:
        return None
    return os.path.join(base, "Lumaspire", "client.json")


def one_each(pairs):
    """An object, as the window takes it: its rooms given once at most."""
    if [name for name, _ in pairs].count("recent_rooms") > 1:
        raise ValueError("the rooms given twice")
    return dict(pairs)


def rooms_of(text):
    """The rooms a settings file's text holds: {"recent_rooms": [...]}, or
    the record written as a list of its one field; none when it is neither."""
    try:
        value = json.loads(text, object_pairs_hook=one_each)
    except ValueError:
        return []
    if isinstance(value, dict):
        rooms = value.get("recent_rooms", [])
    elif isinstance(value, list) and len(value) == 1:
        rooms = value[0]
    else:
        return []
    if not isinstance(rooms, list) or not all(isinstance(room, str) for room in rooms):
        return []
    return rooms


def main():
    path = settings_path()
    if not path:
        return 0
    try:
        # Only a regular file that is not too large, as the window: a pipe
        # there would hold the read.
        with open(path, "rb", opener=lambda p, flags: os.open(p, flags | os.O_NONBLOCK)) as settings:
            info = os.fstat(settings.fileno())
            if not stat.S_ISREG(info.st_mode) or info.st_size > MOST_BYTES:
                return 0
            text = settings.read(MOST_BYTES + 1).decode()
    except (OSError, UnicodeDecodeError):
        return 0
    rooms = rooms_of(text)
    if rooms:
        print(rooms[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
