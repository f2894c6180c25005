#!/usr/bin/env python3
"""How the real window ends, under a private X server: closed right after
"Sharing" on a busy machine, the room still hears bye; a signal the program
was started with ignored keeps being ignored, while one it was not closes it.

Usage: window_end_test.py LUMASPIRE ROOM
Runs inside a network namespace of its own (only loopback) when started by
ctest, alone: it loads every core on purpose."""
import os
import signal
import subprocess
import sys
import tempfile
import time

import x_screen
from window_test import (Driver, child_running, free_port, read, running, start_room, start_xvfb, stop_children,
                         wait_for, window_env)

# Busy loops beside the window while it shares: twice the cores of the
# machine these tests run on, at the window's own priority.
BUSY_LOOPS = 16
# How long an ignored signal is given to (wrongly) close the window: a
# handled one closes it within a fraction of this, even on a busy machine.
SIGNAL_LOOK = 3.0


def busy_loops():
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(BUSY_LOOPS)]


def wait_sharing(driver):
    """Returns as soon as the status reads "Sharing" (looked at every 20 ms)."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        status = driver.text("#status")
        if status.startswith("Sharing"):
            return
        if driver.script("return document.getElementById('status').className") == "error":
            raise RuntimeError(f"the share did not start: {status!r}")
        time.sleep(0.02)
    raise RuntimeError("the share did not start in time")


def close_after_sharing(program, env, screen, room_log, address, code, client, delay):
    """One share closed `delay` seconds after "Sharing", beside the busy
    loops; the room must hear bye from `client`."""
    port = free_port()
    children = [subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    driver = Driver(port)
    try:
        driver.open(program)
        driver.wait_status("Ready")
        # The last share's room is filled in: typed anew.
        driver.call("POST", f"/element/{driver.element('#room')}/clear", {})
        driver.type("#room", address)
        driver.type("#code", code)
        driver.press("#audio", "\ue00d")  # Space: no sound server here, share the picture only
        window_pid = child_running(children[0].pid, program)
        driver.press("#share")
        # The loops start once the room has answered: the room's receiver
        # (Python) would otherwise miss the client's bound on its answer.
        wait_for(lambda: f"client {client}: answer sent" in read(room_log), "the room to answer")
        children += busy_loops()
        wait_sharing(driver)
        time.sleep(delay)
        screen.close_window("Lumaspire")
        wait_for(lambda: not running(window_pid), "the window's program to end")
        ends = (f"client {client}: the client said bye", f"client {client}: the client went away",
                f"client {client}: the client closed the connection")
        wait_for(lambda: any(end in read(room_log) for end in ends), f"the room to see client {client} leave")
        if ends[0] not in read(room_log):
            heard = [line for line in read(room_log).splitlines() if f"client {client}:" in line]
            raise RuntimeError(f"the window closed {int(delay * 1000)} ms after \"Sharing\" on a busy machine: "
                               f"the room heard no bye: {heard[-3:]}")
    finally:
        driver.close()
        stop_children(children)


def signal_kept(program, env, screen, ignored, sent):
    """The window started with `ignored` ignored (or nothing ignored), sent
    `sent`: it must stay open exactly when the signal was ignored."""
    def ignore():
        if ignored:
            signal.signal(ignored, signal.SIG_IGN)
    window = subprocess.Popen([program], env=env, preexec_fn=ignore,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: screen.has_window("Lumaspire"), "the window to open")
        window.send_signal(sent)
        name = signal.Signals(sent).name
        if ignored:
            time.sleep(SIGNAL_LOOK)
            if window.poll() is not None or not screen.has_window("Lumaspire"):
                raise RuntimeError(f"the window started with {name} ignored closed on {name}")
            window.terminate()  # a signal it keeps handling ends it as a close does
            name = "SIGTERM"
        try:
            window.wait(60)
        except subprocess.TimeoutExpired:
            raise RuntimeError(f"the window did not end on {name}")
    finally:
        if window.poll() is None:
            window.kill()
            window.wait()


def main():
    program, room_program = sys.argv[1:3]
    children = []
    with tempfile.TemporaryDirectory() as settings:
        try:
            xvfb, display = start_xvfb(1600, 1200)
            children.append(xvfb)
            # A temporary folder and a home of its own, to see what the window
            # leaves there.
            env = window_env(display, settings)
            for name in ("TMPDIR", "HOME"):
                env[name] = os.path.join(settings, name.lower())
                os.mkdir(env[name])
            screen = x_screen.Screen(display)
            try:
                for ignored, sent in ((signal.SIGHUP, signal.SIGHUP), (signal.SIGINT, signal.SIGINT),
                                      (None, signal.SIGHUP)):
                    signal_kept(program, env, screen, ignored, sent)
                room, room_log, address, code = start_room(room_program, settings)
                children.append(room)
                try:
                    for client, delay in enumerate((0.0, 0.1, 0.3), start=1):
                        close_after_sharing(program, env, screen, room_log, address, code, client, delay)
                except Exception:
                    print("the room's log, last lines:", *read(room_log).splitlines()[-15:], sep="\n  ")
                    raise
            finally:
                screen.close()
        finally:
            stop_children(children)
        left = os.listdir(env["TMPDIR"])
        if left:
            raise RuntimeError(f"the window left {left} in the temporary folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
