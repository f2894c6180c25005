"""A person's hand on the private X server: real pointer and key presses
through XTest, and the screen's pixels through Xlib, both over ctypes."""
import ctypes
import time

_xlib = ctypes.CDLL("libX11.so.6")
_xtest = ctypes.CDLL("libXtst.so.6")

_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xlib.XDefaultRootWindow.restype = ctypes.c_ulong
_xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
_xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_xlib.XGetImage.restype = ctypes.c_void_p
_xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                            ctypes.c_ulong, ctypes.c_int]
_xlib.XFree.argtypes = [ctypes.c_void_p]
_xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
_xlib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
_xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_xlib.XInternAtom.restype = ctypes.c_ulong
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

Z_PIXMAP = 2
WM_NAME = 39
REVERT_TO_PARENT = 2
ANY_PROPERTY_TYPE = 0
ALL_PLANES = 0xFFFFFFFF

# Key symbols used by the tests.
SHIFT = 0xFFE1
TAB = 0xFF09
UP = 0xFF52
RETURN = 0xFF0D
F5 = 0xFFC2
CONTROL = 0xFFE3
LETTER_R = ord("r")


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    # Only map_state is read; the fields before it as Xlib lays them out.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("pad", ctypes.c_long * 16)]


_xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
IS_VIEWABLE = 2


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("client_message", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33

# Windows come and go while the tests look (a menu, the window closing): a
# request about one that has just gone must not end the test the way Xlib's
# default handler does. The answer then reads as "not found".
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_xlib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_xlib.XSetErrorHandler.restype = ctypes.c_void_p


class Screen:
    def __init__(self, display):
        _xlib.XSetErrorHandler(_ignore_errors)
        self._display = _xlib.XOpenDisplay(display.encode())
        if not self._display:
            raise RuntimeError(f"cannot open the display {display}")
        self._root = _xlib.XDefaultRootWindow(self._display)

    def close(self):
        _xlib.XCloseDisplay(self._display)

    def move(self, x, y):
        """Moves the pointer to (x, y) on the screen."""
        _xtest.XTestFakeMotionEvent(self._display, -1, x, y, 0)
        _xlib.XSync(self._display, False)

    def click(self, x, y, button):
        """Moves the pointer to (x, y) on the screen and clicks `button` (3 is the right one)."""
        _xtest.XTestFakeMotionEvent(self._display, -1, x, y, 0)
        _xtest.XTestFakeButtonEvent(self._display, button, True, 0)
        _xtest.XTestFakeButtonEvent(self._display, button, False, 0)
        _xlib.XSync(self._display, False)

    def key(self, keysym, *held):
        """Presses `keysym` while holding the keys `held`."""
        codes = [_xlib.XKeysymToKeycode(self._display, k) for k in (*held, keysym)]
        for code in codes:
            _xtest.XTestFakeKeyEvent(self._display, code, True, 0)
        for code in reversed(codes):
            _xtest.XTestFakeKeyEvent(self._display, code, False, 0)
        _xlib.XSync(self._display, False)

    def type(self, text):
        """Types `text` on a US keyboard: the characters with Latin-1 key
        symbols, capitals and the shifted punctuation a room's address
        needs with Shift held."""
        for char in text:
            self.key(ord(char), *((SHIFT,) if char.isupper() or char in ':_' else ()))
            time.sleep(0.03)  # as a quick hand types: a busy page still sees every key

    def focus(self, title):
        """Gives the keyboard to the top-level window of that title, as a
        window manager does when it is clicked."""
        _xlib.XSetInputFocus(self._display, self._top_level(title), REVERT_TO_PARENT, 0)
        _xlib.XSync(self._display, False)

    def geometry(self, title=None):
        """Where the top-level window of that title is, or the screen without
        one: (x, y, width, height)."""
        window = self._top_level(title) if title is not None else self._root
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not _xlib.XGetGeometry(self._display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                  ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth)):
            raise LookupError(f"no window {title!r}")
        return x.value, y.value, width.value, height.value

    def close_window(self, title):
        """Asks the top-level window of that title to close, as a window
        manager's close button does (WM_DELETE_WINDOW)."""
        window = self._top_level(title)
        event = _XEvent()
        message = event.client_message
        message.type = CLIENT_MESSAGE
        message.window = window
        message.message_type = _xlib.XInternAtom(self._display, b"WM_PROTOCOLS", False)
        message.format = 32
        message.data[0] = _xlib.XInternAtom(self._display, b"WM_DELETE_WINDOW", False)
        _xlib.XSendEvent(self._display, window, False, 0, ctypes.byref(event))
        _xlib.XSync(self._display, False)

    def active_title(self):
        """The title of the window the window manager calls active (its
        _NET_ACTIVE_WINDOW), or None."""
        kind, size, items, left, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                         ctypes.c_void_p())
        atom = _xlib.XInternAtom(self._display, b"_NET_ACTIVE_WINDOW", False)
        if _xlib.XGetWindowProperty(self._display, self._root, atom, 0, 1, False, ANY_PROPERTY_TYPE,
                                    ctypes.byref(kind), ctypes.byref(size), ctypes.byref(items), ctypes.byref(left),
                                    ctypes.byref(data)) != 0 or not data.value:
            return None
        window = ctypes.cast(data.value, ctypes.POINTER(ctypes.c_ulong))[0] if items.value else 0
        _xlib.XFree(data)
        return self._name(window) if window else None

    def has_window(self, title):
        try:
            self._top_level(title)
            return True
        except LookupError:
            return False

    def shown(self, title):
        """Whether a window of that title is shown (mapped, in a mapped
        frame where a window manager puts it), at any depth."""
        waiting = self._children(self._root)
        while waiting:
            window = waiting.pop()
            attributes = _XWindowAttributes()
            if not _xlib.XGetWindowAttributes(self._display, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state != IS_VIEWABLE:
                continue
            if self._name(window) == title:
                return True
            waiting.extend(self._children(window))
        return False

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not _xlib.XQueryTree(self._display, window, ctypes.byref(root), ctypes.byref(parent),
                                ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            _xlib.XFree(children)
        return found

    def _top_level(self, title):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        _xlib.XQueryTree(self._display, self._root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                         ctypes.byref(count))
        try:
            for i in range(count.value):
                if self._name(children[i]) == title:
                    return children[i]
        finally:
            if children:
                _xlib.XFree(children)
        raise LookupError(f"no window {title!r}")

    def _name(self, window):
        """The window's title, whatever its encoding (Chromium's is UTF-8,
        which XFetchName does not read)."""
        kind, size, items, left, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                         ctypes.c_void_p())
        if _xlib.XGetWindowProperty(self._display, window, WM_NAME, 0, 1024, False, ANY_PROPERTY_TYPE,
                                    ctypes.byref(kind), ctypes.byref(size), ctypes.byref(items), ctypes.byref(left),
                                    ctypes.byref(data)) != 0 or not data.value:
            return None
        name = ctypes.string_at(data.value, items.value).decode(errors="replace") if size.value == 8 else None
        _xlib.XFree(data)
        return name

    def picture(self, x, y, width, height):
        """What the screen shows in the rectangle: rows of RGB bytes (the
        server's 24-bit TrueColor screen, 32 bits a pixel)."""
        address = _xlib.XGetImage(self._display, self._root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not address:
            raise RuntimeError("the screen's pixels could not be read")
        image = ctypes.cast(address, ctypes.POINTER(_XImage)).contents
        if image.bits_per_pixel != 32:
            raise RuntimeError(f"a screen of {image.bits_per_pixel} bits a pixel")
        raw = ctypes.string_at(image.data, image.bytes_per_line * height)
        _xlib.XFree(image.data)
        _xlib.XFree(address)
        rows = []
        for row in range(height):
            bgrx = raw[row * image.bytes_per_line:row * image.bytes_per_line + 4 * width]
            rgb = bytearray(3 * width)
            rgb[0::3], rgb[1::3], rgb[2::3] = bgrx[2::4], bgrx[1::4], bgrx[0::4]
            rows.append(bytes(rgb))
        return rows


def write_png(path, rows):
    """Saves rows of RGB bytes as a PNG file."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", len(rows[0]) // 3, len(rows), 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b""))
