"""Gives the keyboard to a program's window once the windows beside it have
mapped, whichever maps last: a window manager gives the focus to the window
that maps last, which may be the room's page.
  window_focus.py TITLE PID SECONDS [AFTER_TITLE...]
waits (SECONDS at most) until a window titled TITLE is shown and each
AFTER_TITLE window too (those for a few seconds at most: the one that never
shows is no reason to wait longer), then asks the window manager to activate
TITLE's window, as a taskbar does (or gives it the focus itself where no
window manager runs), and waits until it has the keyboard. Exits 0 once it
has; 1, printing why, when it has not, or when PID (the program) ended.
  window_focus.py --shown TITLE SECONDS
waits (SECONDS at most) until a window titled TITLE is shown: exits 0 once
it is; 1, printing why, when it was not."""
import ctypes
import sys
import time

try:
    xlib = ctypes.CDLL("libX11.so.6")
except OSError:
    print("no X library")
    sys.exit(1)
ulong, ulong_p = ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, ulong, ulong_p, ulong_p, ctypes.POINTER(ulong_p),
                            ctypes.POINTER(ctypes.c_uint)]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ulong, ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int, ulong,
                                    ulong_p, ctypes.POINTER(ctypes.c_int), ulong_p, ulong_p,
                                    ctypes.POINTER(ctypes.c_void_p)]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, ulong, ctypes.c_int, ulong]
xlib.XRaiseWindow.argtypes = [ctypes.c_void_p, ulong]
xlib.XGetInputFocus.argtypes = [ctypes.c_void_p, ulong_p, ctypes.POINTER(ctypes.c_int)]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class _WindowAttributes(ctypes.Structure):
    # Only map_state is read; the fields before it as Xlib lays them out.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ulong),
                ("backing_pixel", ulong), ("save_under", ctypes.c_int), ("colormap", ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("pad", ctypes.c_long * 16)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ulong), ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ulong), ("message_type", ulong), ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                ("pad", ctypes.c_long * 16)]


xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ulong, ctypes.POINTER(_WindowAttributes)]
# A window that goes while it is looked at reads as not there, not as the
# end of this program (Xlib's default).
_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore = _HANDLER(lambda display, event: 0)
xlib.XSetErrorHandler.argtypes = [_HANDLER]
xlib.XSetErrorHandler(_ignore)

IS_VIEWABLE = 2
CLIENT_MESSAGE = 33
SUBSTRUCTURE_REDIRECT_AND_NOTIFY = (1 << 20) | (1 << 19)
REVERT_TO_PARENT = 2
FROM_A_PAGER = 2  # the EWMH source: a person's request, which no focus-stealing rule refuses


class Display:
    def __init__(self):
        self.display = xlib.XOpenDisplay(None)
        if not self.display:
            print("the display can't be opened")
            sys.exit(1)
        self.root = xlib.XDefaultRootWindow(self.display)
        self.active_atom = xlib.XInternAtom(self.display, b"_NET_ACTIVE_WINDOW", False)

    def _property(self, window, name):
        kind, size, items, left, data = ulong(), ctypes.c_int(), ulong(), ulong(), ctypes.c_void_p()
        atom = xlib.XInternAtom(self.display, name, False)
        if xlib.XGetWindowProperty(self.display, window, atom, 0, 1024, False, 0, ctypes.byref(kind),
                                   ctypes.byref(size), ctypes.byref(items), ctypes.byref(left),
                                   ctypes.byref(data)) != 0 or not data.value:
            return None
        if size.value == 8:
            value = ctypes.string_at(data.value, items.value).decode(errors="replace")
        else:
            value = [ctypes.cast(data.value, ulong_p)[i] for i in range(items.value)]
        xlib.XFree(data)
        return value

    def _tree(self, window):
        """The window's parent and children."""
        root, parent = ulong(), ulong()
        children, count = ulong_p(), ctypes.c_uint()
        if not xlib.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                               ctypes.byref(count)):
            return 0, []
        found = [children[i] for i in range(count.value)]
        if children:
            xlib.XFree(children)
        return parent.value, found

    def shown(self, title):
        """The shown window of that title, at any depth (a window manager puts
        each program's window inside a frame of its own), or None."""
        waiting = self._tree(self.root)[1]
        while waiting:
            window = waiting.pop()
            attributes = _WindowAttributes()
            if not xlib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state != IS_VIEWABLE:
                continue
            if self._property(window, b"_NET_WM_NAME") == title or self._property(window, b"WM_NAME") == title:
                return window
            waiting.extend(self._tree(window)[1])
        return None

    def window_manager(self):
        """Whether a window manager that takes activation requests runs."""
        supported = self._property(self.root, b"_NET_SUPPORTED") or []
        return isinstance(supported, list) and self.active_atom in supported

    def activate(self, window):
        if self.window_manager():
            event = _ClientMessage(type=CLIENT_MESSAGE, send_event=1, window=window, message_type=self.active_atom,
                                   format=32)
            event.data[0] = FROM_A_PAGER
            xlib.XSendEvent(self.display, self.root, False, SUBSTRUCTURE_REDIRECT_AND_NOTIFY, ctypes.byref(event))
        else:
            xlib.XRaiseWindow(self.display, window)
            xlib.XSetInputFocus(self.display, window, REVERT_TO_PARENT, 0)
        xlib.XSync(self.display, False)

    def has_keyboard(self, window):
        if self.window_manager():
            return (self._property(self.root, b"_NET_ACTIVE_WINDOW") or [None])[0] == window
        # The program may pass the focus on to a window inside its own.
        focus, revert = ulong(), ctypes.c_int()
        xlib.XGetInputFocus(self.display, ctypes.byref(focus), ctypes.byref(revert))
        inside = focus.value
        while inside and inside != self.root:
            if inside == window:
                return True
            inside = self._tree(inside)[0]
        return False


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def shown(title, seconds):
    display = Display()
    deadline = time.monotonic() + seconds
    while not display.shown(title):
        if time.monotonic() >= deadline:
            print(f"no window {title!r} within {seconds:.0f} s")
            return 1
        time.sleep(0.1)
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "--shown":
        return shown(argv[2], float(argv[3]))
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    title, pid, seconds, after = argv[1], int(argv[2]), float(argv[3]), argv[4:]
    display = Display()
    deadline = time.monotonic() + seconds
    window = None
    while not window:
        if not running(pid):
            print("the program ended")
            return 1
        if time.monotonic() >= deadline:
            print(f"no window {title!r} within {seconds:.0f} s")
            return 1
        time.sleep(0.1)
        window = display.shown(title)
    others = time.monotonic() + 5
    while time.monotonic() < others and not all(display.shown(name) for name in after):
        time.sleep(0.1)
    # Asked again while it has not come: a window manager busy with another
    # window's mapping may take the focus back to that one.
    for _ in range(3):
        display.activate(window)
        wait = time.monotonic() + 2
        while time.monotonic() < wait:
            if display.has_keyboard(window):
                return 0
            time.sleep(0.05)
    print(f"the window {title!r} did not get the keyboard")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
