#!/usr/bin/python3
"""The sweep's model of the test picture against the pictures the tool shows
on a private Xvfb, for the modes the end-to-end picture test captures."""
import contextlib
import unittest

import numpy as np

import sweeptest  # noqa: F401  (puts the helpers on the path)
import check
import harness as h
import libraries
import picture
import pixels
from test_picture import MODES

FONT = picture.load_font()


class ModelAgainstCaptures(unittest.TestCase):
    def test_modes(self):
        # Full screen is captured on the usual screen where the library shows it as drawn there,
        # else on a screen of the mode's own size (the layer over SDL 2 scales it to the screen).
        as_drawn = libraries.loaded().full_screen() == libraries.UNSCALED
        servers = {}
        with contextlib.ExitStack() as stack:
            for args, cfg, (w, hgt, bpp, full) in MODES + [(["1024", "768", "8", "LFB"], None, (1024, 768, 8, True))]:
                size = (1024, 768) if as_drawn or not full else (w, hgt)
                if size not in servers:
                    servers[size] = stack.enter_context(h.Xvfb(*size))
                x = servers[size]
                with self.subTest(args=args, cfg=cfg is not None):
                    files = {"crtc.cfg": cfg} if cfg else None
                    if libraries.window_result("x".join(args[:3])) == "refused":
                        r = h.run_tool(args, display=x.display, files=files)
                        self.assertEqual(r.status, 4, r.describe())
                        continue
                    r, grab = h.run_with_capture(args, x, files=files)
                    self.assertEqual(r.status, 0 if cfg else 1, r.describe())
                    self.assertEqual((grab.width, grab.height), (w, hgt))
                    refresh = check.log_facts(r.log)[2]
                    values, bits = picture.expected(w, hgt, bpp, full, cfg is not None, FONT, refresh)
                    got = pixels.channels(grab)
                    shown = np.ones((hgt, w), dtype=bool)
                    differ = pixels.compare(got, grab.bits, values, bits, shown)
                    self.assertEqual(int(differ.sum()), 0, "first differing pixels (y, x): %s"
                                     % np.argwhere(differ)[:10].tolist())
                    # The same capture with its top gradient bit flipped in one pixel is caught.
                    got[hgt - 1, 5, 2] ^= 1 << (grab.bits[2] - 1)
                    self.assertEqual(int(pixels.compare(got, grab.bits, values, bits, shown).sum()), 1)


if __name__ == "__main__":
    h.main()
