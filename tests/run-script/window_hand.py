"""A person at the run command's window form, on the test's private X server.
  share DISPLAY PAGE CODE [ADDRESS]: types ADDRESS (when given) and Tab, the
      code and Enter into the Lumaspire window, as on a first run, or only the
      code when the window has filled in the room it shared to last; then
      waits until the room's page decodes video and plays sound (only video
      with WINDOW_SOUND=0 in the environment).
  at-once DISPLAY PAGE CODE: types the code and Enter as a person who has
      it ready does: from the moment the Lumaspire window shows, 2 keys a
      second, wherever the keyboard is; then waits until the room's page
      decodes video (the window fills in the room it shared to last).
  place DISPLAY: the Lumaspire window and the room's page sit side by side on
      the screen, and the page shows no warning bar above its own picture.
  active DISPLAY SECONDS: for SECONDS, the window manager's active window is
      the Lumaspire window, whatever maps meanwhile.
Prints what it saw; exits 1 when it was not so."""
import json
import os
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "apps", "client-ui", "window-tests"))
import x_screen  # noqa: E402

WINDOW = "Lumaspire"
PAGE = "Lumaspire test room"
# The page's own background while it shows the code.
PAGE_BACKGROUND = (0x10, 0x14, 0x18)


def wait_for(what, seconds, check):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    print(f"FAILED: {what} within {seconds} s")
    sys.exit(1)


# The most pixels a blinking text caret changes: a line a pixel or two wide,
# a line of text high.
CARET_PIXELS = 100


def changed_pixels(picture, last):
    if last is None or len(picture) != len(last):
        return len(picture) * len(picture[0]) // 3 if picture else 0
    changed = 0
    for row, before in zip(picture, last):
        if row != before:
            changed += sum(row[i:i + 3] != before[i:i + 3] for i in range(0, len(row), 3))
    return changed


def settled(screen, title):
    """Waits until the window shows its page (not one colour) and the picture
    has not changed for 2 s but for the blinking caret of a field that has the
    keyboard (60 s at most)."""
    last, same = None, 0
    deadline = time.monotonic() + 60
    while same < 4 and time.monotonic() < deadline:
        time.sleep(0.5)
        picture = screen.picture(*screen.geometry(title))
        drawn = len(set(picture)) > 1
        same = same + 1 if drawn and changed_pixels(picture, last) <= CARET_PIXELS else 0
        last = picture


def status(page):
    try:
        with urllib.request.urlopen(page + "status", timeout=5) as answer:
            return json.load(answer)
    except (OSError, ValueError):
        return {}


def share(display, page, code, address):
    screen = x_screen.Screen(display)
    wait_for("the Lumaspire window opened", 60, lambda: screen.has_window(WINDOW))
    # The page fills in the last room and moves the focus once it has asked
    # the host for the recent rooms: a person types once the window looks
    # settled, and once it has the keyboard.
    settled(screen, WINDOW)
    screen.focus(WINDOW)
    settled(screen, WINDOW)
    if address:
        screen.type(address)
        screen.key(x_screen.TAB)
    screen.type(code)
    screen.key(x_screen.RETURN)

    sound = os.environ.get("WINDOW_SOUND") != "0"

    def decoding():
        result = status(page).get("result") or {}
        audio = result.get("audio") or {}
        return result if result.get("frames_decoded", 0) > 0 and (audio.get("packets", 0) > 0 or not sound) else None

    try:
        result = wait_for(f"the room's page decoded the window's video{' and sound' if sound else ''}", 60, decoding)
    finally:
        seen = status(page)
        if not decoding():
            print(f"the room's page: {json.dumps(seen)}")
    print(f"the room's page decodes: {result.get('status_line')}; {result['frames_decoded']} frames, "
          f"{(result.get('audio') or {}).get('packets', 0)} sound packets")
    if os.environ.get("WINDOW_PNG"):
        time.sleep(1)
        x_screen.write_png(os.environ["WINDOW_PNG"], screen.picture(*screen.geometry(WINDOW)))
    return 0


def at_once(display, page, code):
    screen = x_screen.Screen(display)
    deadline = time.monotonic() + 60
    while not screen.shown(WINDOW):
        if time.monotonic() >= deadline:
            print(f"FAILED: the {WINDOW} window did not show within 60 s")
            return 1
        time.sleep(0.02)
    shown = time.monotonic()
    for key in [ord(digit) for digit in code] + [x_screen.RETURN]:
        screen.key(key)
        time.sleep(0.5)
    print(f"typed {code} and Enter from the moment the window showed, in {time.monotonic() - shown:.1f} s; "
          f"the active window then: {screen.active_title()!r}")

    def decoding():
        result = status(page).get("result") or {}
        return result if result.get("frames_decoded", 0) > 0 else None

    deadline = time.monotonic() + 60
    while not decoding() and time.monotonic() < deadline:
        time.sleep(0.2)
    result = decoding()
    if not result:
        print(f"FAILED: the room's page decoded nothing within 60 s of the keys: what was typed did not reach the "
              f"code field (the room's page: {json.dumps(status(page))})")
        return 1
    print(f"the room's page decodes: {result.get('status_line')}; {result['frames_decoded']} frames")
    return 0


def place(display):
    screen = x_screen.Screen(display)
    wait_for("the Lumaspire window and the room's page opened", 60,
             lambda: screen.has_window(WINDOW) and screen.has_window(PAGE))
    window = screen.geometry(WINDOW)
    page = screen.geometry(PAGE)
    _, _, screen_width, screen_height = screen.geometry()
    print(f"screen {screen_width}x{screen_height}, window {window}, page {page}")
    failed = 0
    for name, (x, y, width, height) in (("window", window), ("page", page)):
        if x < 0 or y < 0 or x + width > screen_width or y + height > screen_height:
            print(f"FAILED: the {name} is not wholly on the screen")
            failed = 1
    wx, wy, ww, wh = window
    px, py, pw, ph = page
    if px < wx + ww and wx < px + pw and py < wy + wh and wy < py + ph:
        print(f"FAILED: the window and the page overlap by {min(wx + ww, px + pw) - max(wx, px)} px")
        failed = 1

    # A warning bar would stand between the page's top edge and its picture.
    def page_drawn():
        rows = screen.picture(px + 4, py + 4, 1, 1)
        return tuple(rows[0][0:3]) == PAGE_BACKGROUND

    deadline = time.monotonic() + 20
    while not page_drawn() and time.monotonic() < deadline:
        time.sleep(0.2)
    if not page_drawn():
        top = screen.picture(px, py, pw, 80)
        x_screen.write_png(os.environ.get("PAGE_TOP_PNG", "/dev/null"), top)
        print(f"FAILED: the page's top-left corner shows #{bytes(top[4][12:15]).hex()}, not its own background "
              f"#{bytes(PAGE_BACKGROUND).hex()}: a bar over the page")
        failed = 1
    return failed


def active(display, seconds):
    screen = x_screen.Screen(display)
    seen = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        title = screen.active_title()
        if not seen or seen[-1] != title:
            seen.append(title)
        time.sleep(0.1)
    print(f"the active window: {' then '.join(repr(title) for title in seen)}")
    if seen != [WINDOW]:
        print(f"FAILED: the active window was not the {WINDOW} window all the time")
        return 1
    return 0


def main(argv):
    if len(argv) in (5, 6) and argv[1] == "share":
        return share(argv[2], argv[3], argv[4], argv[5] if len(argv) == 6 else "")
    if len(argv) == 5 and argv[1] == "at-once":
        return at_once(argv[2], argv[3], argv[4])
    if len(argv) == 4 and argv[1] == "active":
        return active(argv[2], float(argv[3]))
    if len(argv) == 3 and argv[1] == "place":
        return place(argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
