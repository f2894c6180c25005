#!/usr/bin/env python3
"""The real window on a private headless Wayland desktop (sway with the
screen-cast portal, no XWayland), driven by WebKitWebDriver against the test
room: Share, the portal's screen chooser answers, the room decodes frames of
the screen; a second share uses the kept choice and asks nothing; Stop.

Usage: window_wayland_test.py LUMASPIRE ROOM WAYLAND_TEST_DESKTOP
Runs inside a network namespace of its own (only loopback) when started by
ctest."""
import os
import subprocess
import sys
import tempfile
import threading

from window_test import Driver, free_port, read, start_room, stop_children, wait_for, window_env


class Desktop:
    """The test desktop's program, with a small square that moves ten times
    a second on a grey screen (a still screen gives the wlroots portal
    nothing to send)."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.painter = threading.Thread(target=self.paint)
        self.env = {}
        for line in self.proc.stdout:
            line = line.strip()
            if line == "ready":
                self.painter.start()
                return
            name, _, value = line.partition("=")
            self.env[name] = value
        raise RuntimeError("the Wayland desktop did not start")

    def ask(self, command):
        with self.lock:
            self.proc.stdin.write(command + "\n")
            self.proc.stdin.flush()
            return self.proc.stdout.readline().strip()

    def paint(self):
        while not self.done.wait(0.1):
            self.ask("paint")

    def chooser_calls(self):
        return int(self.ask("chooser"))

    def stop(self):
        self.done.set()
        if self.painter.is_alive():
            self.painter.join()
        self.proc.stdin.close()
        self.proc.wait(30)


def share_once(driver, room_log, client):
    driver.press("#share")
    status = driver.wait_status("Sharing")
    if not status.startswith("Sharing"):
        raise RuntimeError(f"share {client} did not start: {status!r}")
    wait_for(lambda: f"client {client}: aiortc decodes track 1" in read(room_log), "the room to decode frames")
    driver.press("#stop")
    driver.wait_status("Stopped")
    wait_for(lambda: any(f"client {client}: {end}" in read(room_log)
                         for end in ("the client said bye", "the client went away")),
             f"the room to hear share {client} end")


def main():
    program, room_program, desktop_program = sys.argv[1:4]
    children = []
    with tempfile.TemporaryDirectory() as settings:
        desktop = Desktop(desktop_program)
        try:
            # The window's own settings and sound client's files in the test's
            # folder; the desktop's runtime folder, bus and Wayland display;
            # no X display at all.
            env = window_env("", settings)
            del env["DISPLAY"]
            env.update(desktop.env)
            env["GDK_BACKEND"] = "wayland"
            room, room_log, address, code = start_room(room_program, settings)
            children.append(room)
            port = free_port()
            children.append(subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            driver = Driver(port)
            try:
                driver.open(program)
                driver.wait_status("Ready")
                driver.type("#room", address)
                driver.type("#code", code)
                driver.press("#audio", "\ue00d")  # Space: no sound server here, share the picture only
                share_once(driver, room_log, 1)
                if desktop.chooser_calls() != 1:
                    raise RuntimeError(f"the chooser was asked {desktop.chooser_calls()} times, wanted once")
                token = os.path.join(settings, "Lumaspire", "screen-choice-token")
                if not os.path.exists(token):
                    raise RuntimeError("the portal's restore token was not kept")
                # The kept choice: the second share asks nothing.
                share_once(driver, room_log, 2)
                if desktop.chooser_calls() != 1:
                    raise RuntimeError("the second share asked the chooser again")
            except Exception:
                print("the room's log, last lines:", *read(room_log).splitlines()[-15:], sep="\n  ")
                raise
            finally:
                driver.close()
        finally:
            stop_children(children)
            desktop.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
