#!/usr/bin/python3
"""The display's own modes read through RandR: from an Xorg server on the dummy
video driver whose mode list the test writes, from Xvfb, and bounded on a
display that never answers."""
import shutil
import time
import unittest

import sweeptest  # noqa: F401  (puts the sweep package on the path)
from talvorin_sweep import randr
from talvorin_sweep.modes import of_display as modes_of_display
import xorg_dummy

# Rates kept away from the built-in VESA ones, so the server lists only these.
SERVERS = [
    ("distinct sizes", [(800, 600, 66.0), (640, 480, 93.0), (1024, 768, 47.0), (320, 200, 52.5)]),
    ("the current size at two rates", [(800, 600, 48.0), (640, 480, 93.0), (800, 600, 66.0)]),
]


class RandrTest(unittest.TestCase):
    def test_dummy_server_modes(self):
        why = xorg_dummy.missing()
        if why:
            self.skipTest(why)
        for label, modes in SERVERS:
            with self.subTest(label), xorg_dummy.XorgDummy(modes) as server:
                found, why = randr.display_modes(server.display)
                self.assertIsNone(why)
                # The server orders its list itself; what it lists is the configuration's modes.
                expected = sorted((w, h, round(xorg_dummy.claimed_rate(line), 1))
                                  for (w, h, _), line in zip(modes, server.modelines))
                self.assertEqual(sorted((m["width"], m["height"], round(m["refresh_hz"], 1)) for m in found),
                                 expected)
                # The first mode of the configuration is the one the server starts in.
                current = [(m["width"], m["height"], round(m["refresh_hz"], 1)) for m in found if m["current"]]
                self.assertEqual(current, [(modes[0][0], modes[0][1],
                                            round(xorg_dummy.claimed_rate(server.modelines[0]), 1))])

                swept = {mode.name: hz for mode, hz in modes_of_display(found, (8, 16))}
                sizes = sorted(set((w, h) for w, h, _ in modes))
                self.assertEqual(sorted(swept), sorted("%dx%dx%d:LFB" % (w, h, b) for w, h in sizes for b in (8, 16)))
                for name, hz in swept.items():
                    w, h = (int(v) for v in name.split("x")[:2])
                    self.assertIn(round(hz, 1), [r for mw, mh, r in expected if (mw, mh) == (w, h)], name)
                # A size listed at several rates claims the rate it is shown in when it is current.
                self.assertAlmostEqual(swept["%dx%dx8:LFB" % modes[0][:2]], current[0][2], places=1)

    def test_xvfb_lists_its_screen_without_a_rate(self):
        if shutil.which("Xvfb") is None:
            self.skipTest("Xvfb is not installed")
        with xorg_dummy.Xvfb(1280, 720, 24) as server:
            found, why = randr.display_modes(server.display)
        self.assertIsNone(why)
        self.assertEqual([(m["width"], m["height"], m["refresh_hz"]) for m in found], [(1280, 720, None)])
        self.assertEqual([(mode.name, hz) for mode, hz in modes_of_display(found, (32,), full_screen=False)],
                         [("1280x720x32", None)])

    def test_display_that_never_answers(self):
        with xorg_dummy.SilentDisplay() as silent:
            start = time.monotonic()
            found, why = randr.display_modes(silent.display, wait=1.0)
            took = time.monotonic() - start
        self.assertEqual(found, [])
        self.assertIn("did not answer", why)
        self.assertLess(took, 10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
