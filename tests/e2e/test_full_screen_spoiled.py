#!/usr/bin/env python3
"""The judgement of full screen scaled under openbox is not so loose that a spoiled picture passes:
a 16 x 16 block painted over the picture before each presentation, and one palette entry a 3-3-2
step off (by an LD_PRELOAD shim), are found under linear scaling, and only where they are."""
import unittest

import displays as d
import harness as h
import scaled as s

LIBRARY_DIR, WHY_NOT = d.load_compat_library()


@unittest.skipUnless(LIBRARY_DIR is not None, "compatibility library unavailable: %s" % WHY_NOT)
class FullScreenSpoiled(s.OpenboxTest):
    # name, mode, environment, what spoils the picture: the square (x, y, size) in the mode's
    # pixels, or the palette entry
    CASES = [
        ("a 16 x 16 block spoiled, by 1.6, linear", (800, 600, 32), {}, ("block", 200, 200, 16)),
        # Entry 3 is pure blue, the top rows of the gradient.
        ("a palette entry spoiled, by 2, linear", (640, 480, 8), {}, ("entry", 3)),
    ]


if __name__ == "__main__":
    h.main()
