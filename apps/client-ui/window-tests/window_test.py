#!/usr/bin/env python3
"""The real window under a private X server, driven by WebKitWebDriver against
the test room: start, sharing, pause, resume, stop, with a screenshot of the
window at each status, at 100 % and at 150 % text size (Xft.dpi 144). The
lists draw like the fields in the light and the dark palette; a person's
right-click and reload keys leave the shared page as it is; closing the window
during a share, or SIGTERM to its program, stops it and the room hears bye.

Usage: window_test.py LUMASPIRE ROOM SHOTS_DIR
Runs inside a network namespace of its own (only loopback) when started by
ctest."""
import base64
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import x_screen

GIVE_UP = 60  # seconds: a safety net, never a measurement


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb(width, height):
    read, write = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp", "-screen", "0", f"{width}x{height}x24"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip():
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    return proc, ":" + number.decode().strip()


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        url = self.base + (f"/session/{self.session}" if self.session else "") + path
        request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
        try:
            reply = json.loads(urllib.request.urlopen(request, timeout=GIVE_UP).read())
        except urllib.error.HTTPError as error:
            reply = json.loads(error.read())
            raise RuntimeError(f"{method} {path}: {reply}")
        return reply["value"]

    def open(self, binary):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        # A busy machine's driver can take seconds to listen.
        deadline = time.monotonic() + GIVE_UP
        while time.monotonic() < deadline:
            try:
                self.session = self.call("POST", "/session", caps)["sessionId"]
                return
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not answer")

    def element(self, css):
        found = self.call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def text(self, css):
        return self.call("GET", f"/element/{self.element(css)}/text")

    def press(self, css, key="\ue007"):
        """Focuses the element and presses a key (Enter unless told) on the
        keyboard: at 150 % WebKit zooms the page, and pointer clicks would
        land at unzoomed places."""
        self.script("arguments[0].focus()", {"element-6066-11e4-a52e-4f735466cecf": self.element(css)})
        actions = [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def type(self, css, text):
        self.call("POST", f"/element/{self.element(css)}/value", {"text": text})

    def script(self, body, *args):
        return self.call("POST", "/execute/sync", {"script": body, "args": list(args)})

    def wait_status(self, wanted):
        deadline = time.monotonic() + GIVE_UP
        while time.monotonic() < deadline:
            status = self.text("#status")
            if status.startswith(wanted):
                return status
            if wanted != "Stopped" and self.script("return document.getElementById('status').className") == "error":
                return status
            time.sleep(0.1)
        raise RuntimeError(f"waited for {wanted!r}, status is {self.text('#status')!r}")

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("GET", "/screenshot")))

    def close(self):
        if self.session:
            try:
                self.call("DELETE", "")
            except Exception:
                pass


def window_env(display, settings):
    """The window's environment: its settings in the test's folder, and so
    are its sound client's files, which libpulse would otherwise make in the
    temporary folder and the home where no runtime folder is set, and a
    runtime folder of its own, where GTK's settings keep dconf's file (else
    in the home's .cache)."""
    runtime = os.path.join(settings, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return dict(os.environ, DISPLAY=display, APPDATA=settings, NO_AT_BRIDGE="1", XDG_RUNTIME_DIR=runtime,
                PULSE_RUNTIME_PATH=os.path.join(settings, "pulse"), PULSE_COOKIE=os.path.join(settings, "cookie"))


def stop_children(children):
    """Ends what a check started, last started first."""
    for child in reversed(children):
        child.terminate()
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            child.kill()


def child_running(parent, program):
    """The pid of `parent`'s child that runs `program`."""
    wanted = os.path.realpath(program)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == parent and os.readlink(f"/proc/{entry}/exe") == wanted:
                return int(entry)
        except (OSError, ValueError, IndexError):
            continue
    raise RuntimeError(f"no {program} started by {parent}")


def running(pid):
    """Whether the process still runs (a zombie has no program left)."""
    try:
        return bool(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return False


def read(path):
    with open(path) as f:
        return f.read()


def wait_for(condition, what):
    deadline = time.monotonic() + GIVE_UP
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"waited for {what}")
        time.sleep(0.1)


# How long a menu, or a reload, is given to come once the page has had the
# right-click, or the keys: either comes within a few frames, this only
# bounds the look.
MENU_LOOK = 1.5


def settled_picture(screen, rect):
    """The window's picture once the page is drawn (not one colour all over)
    and two looks a moment apart agree."""
    last = None
    deadline = time.monotonic() + GIVE_UP
    while time.monotonic() < deadline:
        picture = screen.picture(rect["x"], rect["y"], rect["width"], rect["height"])
        if picture == last and len(set(picture)) > 1:
            return picture
        last = picture
        time.sleep(0.2)
    raise RuntimeError("the window kept changing")


def until_the_page_got(driver, what):
    """Waits until the page has counted `what` of a person's input, or is not
    the page that counts any more: a busy machine's window can take seconds
    to hand a key to its page, and a menu or a reload would come after."""
    deadline = time.monotonic() + GIVE_UP
    while time.monotonic() < deadline:
        try:
            if driver.script("return window.__not_reloaded !== true || window.__reached.includes(arguments[0])", what):
                return
        except RuntimeError:
            return  # the page is going
        time.sleep(0.1)


def stays_unreloaded(driver, screen, rect, picture_path):
    """A person right-clicks the page and tries the reload keys: no menu
    opens, and the page is neither reloaded nor left, so it still shows the
    share. Should a menu open, its one live entry, Reload, is taken."""
    # The page counts what reached it, so that input that never arrived
    # can't pass for input that did no harm.
    driver.script("window.__not_reloaded = true; window.__reached = [];"
                  "addEventListener('contextmenu', () => __reached.push('right-click'));"
                  "addEventListener('keydown', (e) => e.key === 'Control' ||"
                  "  __reached.push((e.ctrlKey ? 'Ctrl+' : '') + e.key));"
                  "document.activeElement.blur()")
    x, y, width, height = rect["x"], rect["y"], rect["width"], rect["height"]
    # On the page's own background, in its left margin, where a menu would
    # open over the page; the pointer is there first, so that nothing it
    # hovered before changes the picture.
    spot = (x + 6, y + height * 4 // 5)
    screen.move(*spot)
    before = settled_picture(screen, rect)
    screen.click(*spot, 3)
    until_the_page_got(driver, "right-click")
    deadline = time.monotonic() + MENU_LOOK
    while time.monotonic() < deadline:
        after = screen.picture(x, y, width, height)
        if after != before:
            x_screen.write_png(picture_path, after)
            screen.key(x_screen.UP)
            screen.key(x_screen.RETURN)
            break
        time.sleep(0.05)
    screen.key(x_screen.F5)
    screen.key(x_screen.LETTER_R, x_screen.CONTROL)
    until_the_page_got(driver, "Ctrl+r")
    time.sleep(MENU_LOOK)
    kept = driver.script("return window.__not_reloaded === true")
    status = driver.text("#status")
    if after != before:
        raise RuntimeError(f"a right-click opened a menu (see {picture_path}); after its Reload the page "
                           f"{'was kept' if kept else 'was reloaded'} and shows {status!r}")
    if not kept or not status.startswith("Sharing"):
        raise RuntimeError(f"the reload keys reloaded the page: it shows {status!r}")
    reached = driver.script("return window.__reached")
    if reached != ["right-click", "F5", "Ctrl+r"]:
        raise RuntimeError(f"the page got {reached} of the right-click, F5 and Ctrl+R")


# The fields' colour of each palette: every field, the lists among them,
# draws on the page's background.
FIELD_COLOURS = {"light": (0xF6, 0xF7, 0xF9), "dark": (0x14, 0x18, 0x1E)}


def check_palette(program, shots, palette):
    """The window in the light or the dark palette (the GTK theme's dark
    variant): the two lists draw like the fields, with an arrow of the page's
    own in the text's colour. Its settings file can't be read (a folder
    stands in its place): the window lives on with no recent rooms."""
    children = []
    with tempfile.TemporaryDirectory() as settings:
        os.makedirs(os.path.join(settings, "Lumaspire", "client.json"))
        try:
            xvfb, display = start_xvfb(1600, 1200)
            children.append(xvfb)
            env = window_env(display, settings)
            if palette == "dark":
                env["GTK_THEME"] = "Adwaita:dark"
            port = free_port()
            children.append(subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            driver = Driver(port)
            driver.open(program)
            screen = x_screen.Screen(display)
            try:
                driver.wait_status("Ready")
                wait_for(lambda: driver.script("return document.getElementById('display').options.length > 0 && "
                                               "document.getElementById('device').options.length > 0"),
                         "the lists to fill")
                boxes = driver.script("document.activeElement.blur(); return ['room', 'display', 'device'].map("
                                      "(id) => document.getElementById(id).getBoundingClientRect().toJSON())")
                rect = driver.call("GET", "/window/rect")
                picture = settled_picture(screen, rect)
                path = os.path.join(shots, f"window-{palette}.png")
                x_screen.write_png(path, picture)
                pixel = lambda x, y: tuple(picture[int(y)][3 * int(x):3 * int(x) + 3])
                want = FIELD_COLOURS[palette]
                for name, box in zip(["room field", "screen list", "sound list"], boxes):
                    middle = box["top"] + box["height"] / 2
                    seen = pixel(box["left"] + 5, middle)
                    if seen != want:
                        raise RuntimeError(f"the {name} draws #{bytes(seen).hex()} in the {palette} palette, "
                                           f"wanted #{bytes(want).hex()} (see {path})")
                    if name != "room field":
                        arrow = {pixel(x, middle) for x in range(int(box["right"]) - 30, int(box["right"]) - 2)}
                        if arrow == {want}:
                            raise RuntimeError(f"the {name} has no arrow in the {palette} palette (see {path})")
                if driver.text("#status") != "Ready" or driver.script("return document.getElementById('room').value"):
                    raise RuntimeError("the window did not start empty with an unreadable settings file")
            finally:
                driver.close()
                screen.close()
        finally:
            stop_children(children)


def start_room(room_program, folder):
    """The test room with an aiortc receiver, its log in `folder`: the room,
    the log's path, the address to type and the code it shows."""
    room_log = os.path.join(folder, "room.log")
    with open(room_log, "w") as log:
        room = subprocess.Popen([room_program, "--host", "127.0.0.1", "--port", "0", "--receiver", "aiortc"],
                                stdout=subprocess.PIPE, stderr=log, text=True)
    address = code = None
    while address is None or code is None:
        line = room.stdout.readline()
        if not line:
            room.kill()
            raise RuntimeError("the test room did not start")
        if line.startswith("listening on "):
            address = line.split(" ", 2)[2].strip()
        if line.startswith("code "):
            code = line.split(" ", 1)[1].strip()
    return room, room_log, address, code


def run(program, room_program, shots, scale):
    children = []
    with tempfile.TemporaryDirectory() as settings:
        try:
            xvfb, display = start_xvfb(1600, 1200)
            children.append(xvfb)
            env = window_env(display, settings)
            if scale == 150:
                subprocess.run(["xrdb", "-merge"], input=b"Xft.dpi: 144\n", env=env, check=True)

            room, room_log, address, code = start_room(room_program, settings)
            children.append(room)

            port = free_port()
            driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            children.append(driver_proc)
            driver = Driver(port)
            driver.open(program)
            screen = x_screen.Screen(display)
            try:
                driver.wait_status("Ready")
                rect = driver.call("GET", "/window/rect")
                size = [rect["width"], rect["height"]]
                want = [420, 640] if scale == 100 else [630, 960]
                if size != want:
                    raise RuntimeError(f"window of {size} at {scale} %, wanted {want}")
                driver.screenshot(os.path.join(shots, f"window-{scale}-ready.png"))

                driver.type("#room", address)
                driver.type("#code", code)
                driver.press("#audio", "\ue00d")  # Space: no sound server here, share the picture only
                driver.press("#share")
                status = driver.wait_status("Sharing")
                if not status.startswith("Sharing"):
                    raise RuntimeError(f"the share did not start: {status!r}")
                driver.screenshot(os.path.join(shots, f"window-{scale}-sharing.png"))
                stays_unreloaded(driver, screen, rect, os.path.join(shots, f"window-{scale}-right-click.png"))

                driver.press("#pause")
                driver.wait_status("Paused: the room shows your last picture")
                if driver.text("#pause") != "Resume":
                    raise RuntimeError("the pause button does not offer Resume")
                driver.screenshot(os.path.join(shots, f"window-{scale}-paused.png"))

                driver.press("#pause")
                driver.wait_status("Sharing")
                driver.screenshot(os.path.join(shots, f"window-{scale}-resumed.png"))

                driver.press("#stop")
                driver.wait_status("Stopped")
                if driver.script("return document.activeElement.id") != "share":
                    raise RuntimeError("Share does not have the focus after the stop")
                driver.screenshot(os.path.join(shots, f"window-{scale}-stopped.png"))

                saved = os.path.join(settings, "Lumaspire", "client.json")
                with open(saved) as f:
                    if json.load(f) != {"recent_rooms": [address]}:
                        raise RuntimeError("the room was not remembered")

                # The room takes one presenter at a time: on a busy machine
                # it can hear the first share's bye after the window shows
                # "Stopped", so the next share waits for it.
                wait_for(lambda: any(f"client 1: {end}" in read(room_log)
                                     for end in ("the client said bye", "the client went away")),
                         "the room to hear the first share end")

                # Closing the window during a share stops it: the room hears
                # that the share ended before the connection goes. At 150 %
                # the system asks the program to end instead (SIGTERM, as at
                # a logout or from the run command): the same close, bye
                # included.
                driver.press("#share")
                status = driver.wait_status("Sharing")
                if not status.startswith("Sharing"):
                    raise RuntimeError(f"the second share did not start: {status!r}")
                window_pid = child_running(driver_proc.pid, program)
                if scale == 100:
                    screen.close_window("Lumaspire")
                else:
                    os.kill(window_pid, signal.SIGTERM)
                wait_for(lambda: "client 2: state not_sharing" in read(room_log), "the room to hear the share stop")
                if scale != 100:
                    wait_for(lambda: "client 2: the client said bye" in read(room_log), "the room to hear bye")
                wait_for(lambda: not screen.has_window("Lumaspire"), "the window to close")
                wait_for(lambda: not running(window_pid), "the window's program to end")
            except Exception:
                # What the room saw, for a failure that depends on timing.
                print(f"the room's log at {scale} %, last lines:", *read(room_log).splitlines()[-15:], sep="\n  ")
                raise
            finally:
                driver.close()
                screen.close()
        finally:
            stop_children(children)


def main():
    program, room_program, shots = sys.argv[1:4]
    os.makedirs(shots, exist_ok=True)
    for palette in ("light", "dark"):
        check_palette(program, shots, palette)
    for scale in (100, 150):
        run(program, room_program, shots, scale)
    print(f"screenshots in {shots}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
