#!/usr/bin/python3
"""The sweep's model of the test picture against the pictures the tool shows
on a private Xvfb, for the modes the end-to-end picture test captures."""
import unittest

import numpy as np

import sweeptest  # noqa: F401  (puts the helpers on the path)
import check
import harness as h
import picture
import xwd
from test_picture import MODES

FONT = picture.load_font()


class RawXvfb(h.Xvfb):
    """The harness's server, with the dump read by the sweep's own reader."""

    def capture_sdl_window(self):
        saved = h.parse_xwd
        h.parse_xwd = xwd.read
        try:
            return super().capture_sdl_window()
        finally:
            h.parse_xwd = saved


class ModelAgainstCaptures(unittest.TestCase):
    def test_modes(self):
        with RawXvfb() as x:
            for args, cfg, (w, hgt, bpp, full) in MODES + [(["1024", "768", "8", "LFB"], None, (1024, 768, 8, True))]:
                with self.subTest(args=args, cfg=cfg is not None):
                    r, capture = h.run_with_capture(args, x, files={"crtc.cfg": cfg} if cfg else None)
                    self.assertEqual(r.status, 0 if cfg else 1, r.describe())
                    self.assertEqual((capture.width, capture.height), (w, hgt))
                    values, bits, skip = picture.expected(w, hgt, bpp, full, cfg is not None, FONT)
                    differ = check.compare(capture, values, bits, skip)
                    self.assertEqual(int(differ.sum()), 0, "first differing pixels (y, x): %s"
                                     % np.argwhere(differ)[:10].tolist())
                    # The same capture with its top gradient bit flipped in one pixel is caught.
                    spoiled = xwd.Capture(capture.width, capture.height, capture.rgb.copy(), capture.bits,
                                          capture.visual_class, capture.identity_map)
                    spoiled.rgb[hgt - 1, 5, 2] ^= 1 << (capture.bits[2] - 1)
                    self.assertEqual(int(check.compare(spoiled, values, bits, skip).sum()), 1)


if __name__ == "__main__":
    h.main()
