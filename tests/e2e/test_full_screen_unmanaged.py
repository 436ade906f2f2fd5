#!/usr/bin/env python3
"""Full screen with the compatibility library on a 1280 x 1024 screen where no window manager
makes the window cover the screen. Without a window manager the window keeps the mode's size,
centred, but the library draws into it as if it covered the screen (the picture scaled 2x to
1280 x 960 at 0,32; SDL 2's OpenGL renderer has its origin at the bottom left), so the window holds
the bottom-left 640 x 480 of that larger picture and not the picture itself. Under twm, which does
not honour full-screen windows either but tells the window its real size, the window holds the
picture itself, unscaled. This is what a user sees there."""
import unittest

import displays as d
import harness as h
import scaled as s
import sdl12


LIBRARY_DIR, WHY_NOT = d.load_compat_library()
W, H, BPP = 640, 480, 32

# name, window manager, what the window holds
CASES = [("no window manager", None, "a cut of the scaled picture"), ("twm", "twm", "the picture")]


def cut_wrong(window, model, rect, offset, stride=s.STRIDE):
    """Window pixels that are not the screen-sized scaled picture's pixels at `offset` (x, y)."""
    ox, oy = offset
    x0, y0, rw, rh = rect
    wrong = []
    for b in range(0, window.height, stride):
        for a in range(0, window.width, stride):
            X, Y = ox + a, oy + b
            if x0 <= X < x0 + rw and y0 <= Y < y0 + rh:
                allowed = s._linear(model, rect, X, Y)
            else:
                allowed = ((0, 0, 0), (0, 0, 0))
            if allowed is None:
                continue
            got = window.pixel(a, b)
            if any(not (lo <= g <= hi) for g, lo, hi in zip(got, *allowed)):
                wrong.append((a, b, got, allowed))
    return wrong


@unittest.skipUnless(LIBRARY_DIR is not None, "compatibility library unavailable: %s" % WHY_NOT)
class FullScreenUnmanaged(unittest.TestCase):
    def run_case(self, case):
        _, wm, _ = case
        with s.Desktop(wm) as desk:
            shot = s.run_on(desk, [str(W), str(H), str(BPP), "LFB"])
            return shot, s.Part(shot.screen, shot.window) if shot.window else None

    def test_a_cut_of_the_scaled_picture(self):
        for _, wm, _ in CASES:
            s.require_tools(self, wm)
        self.assertTrue(sdl12.library().compat, repr(sdl12.library()))
        model = s.Model(W, H, BPP)
        rect = s.letterbox(W, H)
        for (name, wm, holds), (shot, window) in zip(CASES, s.side_by_side(self.run_case, CASES)):
            with self.subTest(name):
                r = shot.result
                h.check_sanitizer(self, r)
                self.assertEqual(r.status, 1, r.describe())
                self.assertIn("VESA videomode %dx%d/%d (0h) test: OK." % (W, H, BPP), r.stdout, r.describe())
                self.assertIsNotNone(shot.window, shot.describe())
                self.assertEqual(shot.window[2:], (W, H), "the window is not the mode's size\n" + shot.describe())
                if wm is None:
                    self.assertEqual(shot.window[:2], ((s.SCREEN[0] - W) // 2, (s.SCREEN[1] - H) // 2),
                                     "the window is not centred\n" + shot.describe())
                itself = s.judge(window, model, (0, 0, W, H), "nearest")
                if holds == "the picture":
                    if itself:
                        self.fail("the window does not hold the picture: " + s.describe_wrong(itself)
                                  + "\n" + shot.describe())
                    continue
                # Not the picture: judged 1:1 it is wrong nearly everywhere...
                self.assertGreater(len(itself), 10000, "the window shows the picture itself\n" + shot.describe())
                # ...but the bottom-left part of the screen-sized picture.
                wrong = cut_wrong(window, model, rect, (0, s.SCREEN[1] - H))
                if wrong:
                    self.fail("not the bottom-left cut of the scaled picture: " + s.describe_wrong(wrong)
                              + "\n" + shot.describe())

if __name__ == "__main__":
    h.main()
