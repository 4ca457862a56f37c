#!/usr/bin/env python3
"""Gives each printable character of the argument that no key of the X server's keyboard map types
a key of its own (a keycode that had no keysym), so that xdotool types it with that key instead of
binding a spare key to one character after another. The keys stay bound for the server's life."""
import ctypes
import ctypes.util
import sys


def keysym_of(ch):
    """The keysym of a printable character (Latin-1 has keysyms of its own), 0 for the others."""
    cp = ord(ch)
    if cp < 0x20 or 0x7F <= cp < 0xA0:
        return 0
    return cp if cp <= 0xFF else 0x01000000 + cp


def main():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    low, high = ctypes.c_int(), ctypes.c_int()
    x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
    count = high.value - low.value + 1
    per = ctypes.c_int()
    table = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
    mapped = set()
    free = []
    for i in range(count):
        syms = [table[i * per.value + j] for j in range(per.value)]
        mapped.update(s for s in syms if s)
        if not any(syms):
            free.append(low.value + i)
    x11.XFree(table)
    for ch in dict.fromkeys(sys.argv[1]):
        keysym = keysym_of(ch)
        if not keysym or keysym in mapped:
            continue
        if not free:
            sys.exit("no free key left for %r" % ch)
        code = free.pop(0)
        syms = (ctypes.c_ulong * 2)(keysym, keysym)
        x11.XChangeKeyboardMapping(display, code, 2, syms, 1)
        mapped.add(keysym)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main()
