#!/usr/bin/python3
"""The judge of a full-screen mode shown scaled, on small pictures made here:
where the renderer puts the picture, the picture found on the window, both
filters told apart, faults that the linear filter's tolerance must not hide,
and a window that shows a part of a scaled picture."""
import unittest

import numpy as np

import sweeptest  # noqa: F401  (puts the helpers on the path)
import check
import picture
import scaling
import xserver
from test_model import grab_of

FONT = picture.load_font()
W, H = 64, 48
SCREEN = (128, 104)
# 2x fills the width; 96 rows centred on 104 leave 4 black rows above and below.
TOP = 4


def doubled_nearest(rgb):
    return np.repeat(np.repeat(rgb, 2, axis=0), 2, axis=1)


def doubled_linear(rgb):
    """Each axis doubled with the weights 3/4 and 1/4 that a bilinear filter gives at 2x, the
    edge texels repeated: independent of the judge's own sampling."""
    out = rgb.astype(np.float64)
    for axis in (0, 1):
        n = out.shape[axis]
        padded = np.concatenate([out.take([0], axis), out, out.take([n - 1], axis)], axis)
        before, here, after = padded.take(range(0, n), axis), out, padded.take(range(2, n + 2), axis)
        pair = np.stack([0.25 * before + 0.75 * here, 0.75 * here + 0.25 * after], axis + 1)
        shape = list(out.shape)
        shape[axis] = 2 * n
        out = pair.reshape(shape)
    return np.rint(out).astype(np.uint8)


def on_screen(rgb):
    screen = np.zeros((SCREEN[1], SCREEN[0], 3), dtype=np.uint8)
    screen[TOP:TOP + rgb.shape[0], :rgb.shape[1]] = rgb
    return screen


def model(bpp=24):
    """(channel values, bits, the same widened to 8 bits as the library fills its texture)."""
    want, bits = picture.expected(W, H, bpp, True, False, FONT)
    return want, bits, check.pixels.to_8bit(want, bits)


def capture_of(rgb, rect, screen=SCREEN):
    window = xserver.Window(0x400001, rect, rect, [], 24, 0, True, False)
    return {"window": window, "grab": grab_of(rgb.astype(np.uint32)), "screen": screen}


class PlacementTest(unittest.TestCase):
    def test_fit(self):
        # mode, output, picture's rectangle
        cases = [((640, 480), (1280, 1024), (0, 32, 1280, 960)), ((800, 600), (1280, 1024), (0, 32, 1280, 960)),
                 ((320, 200), (1280, 1024), (0, 112, 1280, 800)), ((640, 480), (1920, 1080), (240, 0, 1440, 1080)),
                 ((1600, 1200), (1280, 1024), (0, 32, 1280, 960)), ((1280, 1024), (1280, 1024), (0, 0, 1280, 1024)),
                 ((640, 400), (1280, 800), (0, 0, 1280, 800)), ((1024, 768), (1366, 768), (171, 0, 1024, 768))]
        for mode, out, rect in cases:
            with self.subTest(mode=mode, out=out):
                self.assertEqual(scaling.fit(*mode, *out), rect)

    def test_factor_as_read(self):
        cases = [((640, 480), (0, 32, 1280, 960), "2"), ((800, 600), (0, 32, 1280, 960), "1.6"),
                 ((1024, 768), (0, 32, 1280, 960), "1.25"), ((1600, 1200), (0, 32, 1280, 960), "0.8"),
                 ((768, 576), (0, 32, 1280, 960), "1.67")]
        for mode, rect, text in cases:
            with self.subTest(mode=mode):
                self.assertEqual(scaling.factor_text(*mode, rect), text)

    def test_picture_found_on_the_window(self):
        want, bits, rgb = model()
        screen = on_screen(doubled_linear(rgb))
        shown = np.ones(screen.shape[:2], dtype=bool)
        rect = scaling.lit_rect(screen, shown)
        self.assertEqual(rect, (0, TOP, 128, 96))
        self.assertTrue(scaling.placed(W, H, rect))
        # A picture whose top rows went black is no longer one scaled picture.
        screen[TOP:TOP + 3] = 0
        self.assertFalse(scaling.placed(W, H, scaling.lit_rect(screen, shown)))
        self.assertIsNone(scaling.lit_rect(np.zeros_like(screen), shown))


class ComparisonTest(unittest.TestCase):
    def differing(self, screen, bpp=24, screen_bits=(8, 8, 8)):
        """Differing pixels of `screen` (8 bits) for each filter, on a screen of `screen_bits`."""
        want, bits, _ = model(bpp)
        got = np.stack([screen[..., c] >> (8 - b) for c, b in enumerate(screen_bits)], axis=-1)
        scaled = scaling.Scaled(want, bits, (0, TOP, 128, 96), (0, 0) + SCREEN)
        shown = np.ones(got.shape[:2], dtype=bool)
        return {kind: int(scaled.differ(got, screen_bits, shown, kind).sum()) for kind in scaling.FILTERS}

    def test_filters_and_faults(self):
        _, _, rgb = model()
        linear = on_screen(doubled_linear(rgb))
        spoiled = linear.copy()
        spoiled[TOP + 20:TOP + 36, 40:56] = (0x5A, 0x5A, 0x5A)
        palette = linear.copy()
        dark = palette[..., 0] < 100
        palette[..., 0][dark] += 30
        raised = np.minimum(linear.astype(int) + 3, 255).astype(np.uint8)
        rounded = np.minimum(linear.astype(int) + 1, 255).astype(np.uint8)
        # what, the screen, differing pixels at least (None: none) for nearest and linear
        cases = [("nearest", on_screen(doubled_nearest(rgb)), None, "some"),
                 ("linear", linear, "some", None),
                 ("a 16 x 16 block spoiled", spoiled, 16 * 16, 16 * 16),
                 ("dark reds raised by 30, as a wrong palette", palette, 1000, 1000),
                 ("every level 3 up", raised, 1000, 1000),
                 ("every level 1 up: the filter's rounding", rounded, "some", None)]
        for what, screen, nearest, linear_count in cases:
            with self.subTest(what):
                got = self.differing(screen)
                for kind, least in (("nearest", nearest), ("linear", linear_count)):
                    if least is None:
                        self.assertEqual(got[kind], 0, (kind, got))
                    else:
                        self.assertGreaterEqual(got[kind], 1 if least == "some" else least, (kind, got))

    def test_screen_and_mode_of_fewer_bits(self):
        # A 16-bit mode on a 5-6-5 screen: the texture's widening and the screen's cut are no fault.
        want, bits, _ = model(16)
        # The library may widen 5 bits to 8 by scaling (v * 255 / 31) rather than repeating bits.
        widened = np.stack([np.rint(want[..., c] * 255.0 / ((1 << b) - 1)) for c, b in enumerate(bits)], axis=-1)
        screen = on_screen(doubled_linear(widened))
        self.assertEqual(self.differing(screen, 16, (5, 6, 5))["linear"], 0)
        screen[TOP + 20:TOP + 36, 40:56] = (0x5A, 0x5A, 0x5A)
        self.assertGreaterEqual(self.differing(screen, 16, (5, 6, 5))["linear"], 16 * 16)


class JudgementTest(unittest.TestCase):
    def test_scaled_and_wrong(self):
        _, _, rgb = model()
        right = on_screen(doubled_linear(rgb))
        spoiled = right.copy()
        spoiled[TOP + 20:TOP + 36, 40:56] = 0x5A
        where = "shown scaled 2x to 128x96 at 0,4 on a 128x104 screen"
        cases = [(right, "scaled", where + "; the display's resolution was not changed"),
                 (spoiled, "wrong", "pixels differ, within x 40..55, y 24..39 of the window; %s (linear filter)" % where)]
        for screen, result, reason in cases:
            with self.subTest(result):
                judgement = check.judge_picture(capture_of(screen, (0, 0) + SCREEN), (W, H, 24, True), False, None, FONT)
                self.assertEqual(judgement.result, result)
                self.assertIn(reason, judgement.reason)
                self.assertEqual(judgement.seen.shape, (SCREEN[1], SCREEN[0], 3))
                files = check.picture_files(judgement)
                self.assertEqual("diff.png" in files, result == "wrong")

    def test_own_size_centred_in_a_larger_window(self):
        _, _, rgb = model()
        screen = np.zeros((SCREEN[1], SCREEN[0], 3), dtype=np.uint8)
        screen[28:28 + H, 32:32 + W] = rgb
        judgement = check.judge_picture(capture_of(screen, (0, 0) + SCREEN), (W, H, 24, True), False, None, FONT)
        self.assertEqual((judgement.result, judgement.reason), ("right", "shown at its own size at 32,28 in a "
                                                                         "128x104 window"))

    def test_window_of_the_mode_holding_a_part(self):
        _, _, rgb = model()
        whole = on_screen(doubled_linear(rgb))
        # As without a window manager: the window stays the mode's size, centred, and shows the
        # bottom left of what was drawn for the whole screen.
        part = whole[SCREEN[1] - H:, :W]
        rect = ((SCREEN[0] - W) // 2, (SCREEN[1] - H) // 2, W, H)
        judgement = check.judge_picture(capture_of(part, rect), (W, H, 24, True), False, None, FONT)
        self.assertEqual(judgement.result, "wrong")
        self.assertIn("holds a part of a larger picture: the part at 0,56 of the picture scaled 2x to fill the "
                      "128x104 screen", judgement.reason)
        # A window's own picture spoiled is not taken for a part of a scaled one.
        _, _, plain = model()
        plain = plain.copy()
        plain[10:26, 10:26] = 0x5A
        judgement = check.judge_picture(capture_of(plain, rect), (W, H, 24, True), False, None, FONT)
        self.assertEqual(judgement.result, "wrong")
        self.assertNotIn("larger picture", judgement.reason)


if __name__ == "__main__":
    unittest.main(verbosity=2)
