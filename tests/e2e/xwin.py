"""Two things the end-to-end checks need from X that xdotool cannot do.

  xwin.py close WINDOW        ask the window to close, as a window manager's
                              close button does (WM_DELETE_WINDOW); xdotool's
                              windowclose destroys the window instead, which a
                              program sees as losing it, not as a close
  xwin.py digest WINDOW [PNG] print a digest of the window's pixels, and save
                              them as PNG when a path is given

WINDOW is a window id in decimal or 0x hexadecimal. Only libX11, which
xdotool needs anyway, is used, through ctypes: nothing to install.
"""

import ctypes
import ctypes.util
import hashlib
import struct
import sys
import zlib

CLIENT_MESSAGE = 33
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(-1).value


class ClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class Event(ctypes.Union):
    # XSendEvent copies a whole XEvent, which is padded to 24 longs.
    _fields_ = [("xclient", ClientMessageEvent), ("pad", ctypes.c_long * 24)]


class Image(ctypes.Structure):
    # The leading fields of XImage, as far as they are read here.
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


def load_xlib():
    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(Event)]
    xlib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                  ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                  ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                                  ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
    xlib.XGetImage.restype = ctypes.POINTER(Image)
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                               ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return xlib


def close(xlib, display, window):
    event = Event()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = window
    event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    # Event mask 0 delivers the event to the client that made the window.
    if not xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
        sys.exit("xwin.py: XSendEvent failed")
    xlib.XSync(display, 0)


def write_png(path, width, height, rgb_rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + row for row in rgb_rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw)))
        out.write(chunk(b"IEND", b""))


def digest(xlib, display, window, png_path):
    root = ctypes.c_ulong()
    x, y = ctypes.c_int(), ctypes.c_int()
    width, height, border, depth = (ctypes.c_uint() for _ in range(4))
    if not xlib.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(x),
                             ctypes.byref(y), ctypes.byref(width), ctypes.byref(height),
                             ctypes.byref(border), ctypes.byref(depth)):
        sys.exit("xwin.py: no geometry for the window")
    image_pointer = xlib.XGetImage(display, window, 0, 0, width.value, height.value,
                                   ALL_PLANES, Z_PIXMAP)
    if not image_pointer:
        sys.exit("xwin.py: XGetImage failed")
    image = image_pointer.contents
    if image.bits_per_pixel != 32 or image.byte_order != 0:
        sys.exit("xwin.py: only 32-bit little-endian pixels are handled")
    data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
    line = image.width * 4
    # Each pixel is blue, green, red and a byte that means nothing.
    rows = [data[r * image.bytes_per_line:r * image.bytes_per_line + line]
            for r in range(image.height)]
    hasher = hashlib.sha256()
    for row in rows:
        hasher.update(row)
    print(hasher.hexdigest())
    if png_path:
        rgb_rows = []
        for row in rows:
            rgb = bytearray(image.width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
            rgb_rows.append(bytes(rgb))
        write_png(png_path, image.width, image.height, rgb_rows)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("close", "digest"):
        sys.exit(__doc__)
    xlib = load_xlib()
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("xwin.py: cannot open the X display")
    window = int(sys.argv[2], 0)
    if sys.argv[1] == "close":
        close(xlib, display, window)
    else:
        digest(xlib, display, window, sys.argv[3] if len(sys.argv) > 3 else None)
    xlib.XCloseDisplay(display)


if __name__ == "__main__":
    main()
