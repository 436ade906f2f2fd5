#!/usr/bin/python3
"""Raw grab of an X screen: XGetImage of the root window (or a rectangle of it,
or of one window's area), decoded by the root visual's channel masks.

Pixel values come back at the screen's own channel precision (5 bits per
channel on a 15-bit screen, 10 on a 30-bit one), so a picture can be judged
exactly. The X side, the pixels and the PNG writer are the sweep's
(tools/talvorin_sweep/: xserver.py, pixels.py, png.py); this is their command line.

    python3 tools/xgrab.py [--display D] [--window ID | --rect X Y W H] OUT.png
"""
import argparse
import sys

from talvorin_sweep import pixels, png, xserver

__all__ = ["GrabError", "Grab", "grab", "window_rect", "viewable_windows", "screen_size", "widen", "write_png"]

GrabError = xserver.XError
Grab = xserver.Grab
widen = xserver.widen


def grab(display_name, x, y, width, height):
    """Grab the rectangle (x, y, width, height) of the root window of `display_name`
    (None: $DISPLAY). Raises GrabError when it cannot be grabbed or decoded."""
    with xserver.Connection(display_name) as c:
        return c.grab(x, y, width, height)


def window_rect(display_name, window_id):
    """(x, y, width, height) of window `window_id` in root coordinates."""
    with xserver.Connection(display_name) as c:
        return c.window_rect(window_id)


def viewable_windows(display_name):
    """Every viewable window below the root, parents first: (window_id, level, x, y, width, height),
    level 1 for the root's children, x and y in root coordinates."""
    with xserver.Connection(display_name) as c:
        return c.windows()


def screen_size(display_name):
    """(width, height) of the default screen."""
    with xserver.Connection(display_name) as c:
        return c.screen_size()


def write_png(path, image):
    """Write `image` (a Grab) as an 8-bit RGB PNG, each channel widened to 8 bits."""
    # Imported here: the grab and window functions serve interpreters without numpy too.
    png.write(path, pixels.rgb8(image))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Grab an X screen, a rectangle or a window raw into a PNG.")
    parser.add_argument("--display", default=None, help="X display (default: $DISPLAY)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--window", type=lambda s: int(s, 0), metavar="ID", help="window id (0x... or decimal)")
    where.add_argument("--rect", type=int, nargs=4, metavar=("X", "Y", "W", "H"))
    parser.add_argument("out", metavar="OUT.png")
    args = parser.parse_args(argv)
    try:
        if args.window is not None:
            rect = window_rect(args.display, args.window)
        elif args.rect is not None:
            rect = tuple(args.rect)
        else:
            rect = (0, 0) + screen_size(args.display)
        image = grab(args.display, *rect)
        write_png(args.out, image)
    except (GrabError, OSError) as e:
        print("xgrab: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
