#!/usr/bin/python3
"""The sweep's model of the test picture against the pictures the tool shows
on a private Xvfb, for the modes the end-to-end picture test captures."""
import unittest

import numpy as np

import sweeptest  # noqa: F401  (puts the helpers on the path)
import check
import harness as h
import picture
import pixels
from test_picture import MODES

FONT = picture.load_font()


class ModelAgainstCaptures(unittest.TestCase):
    def test_modes(self):
        with h.Xvfb() as x:
            for args, cfg, (w, hgt, bpp, full) in MODES + [(["1024", "768", "8", "LFB"], None, (1024, 768, 8, True))]:
                with self.subTest(args=args, cfg=cfg is not None):
                    r, grab = h.run_with_capture(args, x, files={"crtc.cfg": cfg} if cfg else None)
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
