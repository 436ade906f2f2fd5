#!/usr/bin/env python3
"""Full screen with the classic SDL 1.2 on a 1280 x 1024 screen whose resolution Xvfb cannot change:
without a window manager, under twm and under openbox alike, the picture stands unscaled in the
middle of the screen and the rest of the screen is black. Where the tool loads the compatibility
library, which scales instead (test_full_screen_*.py), the script says so and is skipped."""
import unittest

import harness as h
import scaled as s
import sdl12

W, H, BPP = 640, 480, 32
WINDOW_MANAGERS = (None, "twm", "openbox")


class FullScreenClassic(unittest.TestCase):
    def run_case(self, wm):
        with s.Desktop(wm) as desk:
            return s.run_on(desk, [str(W), str(H), str(BPP), "LFB"])

    def test_unscaled_in_the_middle(self):
        for wm in WINDOW_MANAGERS:
            s.require_tools(self, wm)
        model = s.Model(W, H, BPP)
        centred = ((s.SCREEN[0] - W) // 2, (s.SCREEN[1] - H) // 2, W, H)
        for wm, shot in zip(WINDOW_MANAGERS, s.side_by_side(self.run_case, WINDOW_MANAGERS)):
            with self.subTest(wm or "no window manager"):
                r = shot.result
                h.check_sanitizer(self, r)
                self.assertEqual(r.status, 1, r.describe())
                self.assertIn("VESA videomode %dx%d/%d (0h) test: OK." % (W, H, BPP), r.stdout, r.describe())
                self.assertEqual(s.picture_rect(shot.screen), centred, shot.describe())
                # The picture 1:1 there, black around it.
                wrong = s.judge(shot.screen, model, centred, "nearest")
                if wrong:
                    self.fail(s.describe_wrong(wrong) + "\n" + shot.describe())


if __name__ == "__main__":
    sdl12.classic_or_skip()
    h.main()
