#!/usr/bin/env python3
"""Full screen with the compatibility library under openbox, a window manager that honours
full-screen windows, on a 1280 x 1024 screen: the window covers the screen and holds the picture
scaled (640 x 480 by 2 and 800 x 600 by 1.6, to 1280 x 960 at 0,32), judged against the tests' own
model scaled the same way, linear as the library filters by default and nearest-neighbour as
SDL12COMPAT_SCALE_METHOD=nearest asks."""
import unittest

import displays as d
import harness as h
import scaled as s

LIBRARY_DIR, WHY_NOT = d.load_compat_library()


@unittest.skipUnless(LIBRARY_DIR is not None, "compatibility library unavailable: %s" % WHY_NOT)
class FullScreenOpenbox(s.OpenboxTest):
    # name, mode, environment, what spoils the picture (nothing here)
    CASES = [
        ("640 x 480 by 2, linear", (640, 480, 32), {}, None),
        ("640 x 480 by 2, nearest", (640, 480, 32), {"SDL12COMPAT_SCALE_METHOD": "nearest"}, None),
        ("800 x 600 by 1.6, linear", (800, 600, 32), {}, None),
        ("800 x 600 by 1.6, nearest", (800, 600, 32), {"SDL12COMPAT_SCALE_METHOD": "nearest"}, None),
        ("640 x 480 at 8 bits by 2, linear", (640, 480, 8), {}, None),
    ]


if __name__ == "__main__":
    h.main()
