"""Opens the X display named by DISPLAY and prints its screen's size as
WIDTHxHEIGHT; exits 1, printing nothing, when the display can't be opened
(a DISPLAY left over from an SSH session, say), and 2 when that can't be
told (no X library yet)."""
import ctypes
import sys

try:
    xlib = ctypes.CDLL("libX11.so.6")
except OSError:
    sys.exit(2)
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
for name in ("XDefaultScreen", "XCloseDisplay"):
    getattr(xlib, name).argtypes = [ctypes.c_void_p]
for name in ("XDisplayWidth", "XDisplayHeight"):
    getattr(xlib, name).argtypes = [ctypes.c_void_p, ctypes.c_int]
display = xlib.XOpenDisplay(None)
if not display:
    sys.exit(1)
screen = xlib.XDefaultScreen(display)
print(f"{xlib.XDisplayWidth(display, screen)}x{xlib.XDisplayHeight(display, screen)}")
xlib.XCloseDisplay(display)
