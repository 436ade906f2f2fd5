#!/usr/bin/python3
"""A wrong picture's fault named in its reason, on small pictures made from the
model and spoiled the usual ways, at the mode's own size and shown scaled; a
picture of noise named as nothing; the model as judged kept as expected.png."""
import os
import shutil
import tempfile
import unittest

import numpy as np

import sweeptest  # noqa: F401  (puts the helpers on the path)
import check
import picture
import pixels
import png
from bench_explain import entries_off, noise, shifted, with_block, without
from test_model import grab_of, window_at
from test_scaling import SCREEN, TOP, capture_of, doubled_linear, doubled_nearest, on_screen

FONT = picture.load_font()


def model8(width, height, bpp, full_screen=False):
    """The mode's picture as an 8-bit screen shows it."""
    return pixels.to_8bit(*picture.expected(width, height, bpp, full_screen, False, FONT))


def on_screen_of(rgb, bits):
    """8-bit pictures as a screen of `bits` holds them."""
    return np.stack([rgb[..., c] >> (8 - b) for c, b in enumerate(bits)], axis=-1).astype(np.uint32)


class OwnSizeTest(unittest.TestCase):
    def judge(self, rgb, mode, bits=(8, 8, 8)):
        width, height, bpp = mode
        capture = {"window": window_at(width, height), "grab": grab_of(on_screen_of(rgb, bits), bits)}
        return check.judge_picture(capture, (width, height, bpp, False), False, None, FONT)

    def test_faults_named(self):
        small, wide = (64, 48), (320, 200)
        # mode, screen's bits, the fault, the words that name it (None: nothing is named)
        cases = [
            (small + (32,), (8, 8, 8), lambda p: shifted(p, 3, 0), "shifted by 3,0"),
            (wide + (16,), (5, 6, 5), lambda p: shifted(p, -2, 5), "shifted by -2,5"),
            (wide + (8,), (8, 8, 8), lambda p: shifted(p, 0, -4), "shifted by 0,-4"),
            (wide + (32,), (8, 8, 8), lambda p: p[..., ::-1].copy(), "red and blue swapped"),
            (small + (8,), (8, 8, 8), lambda p: p[..., [1, 0, 2]].copy(), "red and green swapped"),
            (small + (16,), (8, 8, 8), lambda p: without(p, 1), "green missing (zero)"),
            (wide + (32,), (5, 6, 5), lambda p: without(p, 2), "blue missing (zero)"),
            (wide + (8,), (8, 8, 8), lambda p: entries_off(p, (0x29, 0x2a), (12, 0, 0)),
             "2 palette entries (0x29, 0x2a) off by up to +12,0,0"),
            # Entries 0x24 and 0x25 have no pixels in the picture: nothing says they are right.
            (small + (8,), (8, 8, 8), lambda p: entries_off(p, (0x22, 0x23, 0x26), (-20, 0, 0)),
             "3 palette entries (0x22-0x26) off by up to -20,0,0"),
            (wide + (8,), (8, 8, 8), lambda p: entries_off(p, (0x49,), (0, -8, 20)),
             "palette entry 0x49 off by 0,-8,+20"),
            # A screen of 5 bits of red shows the level 36 + 12 as 00110 widened, 49: 13 above 36.
            (wide + (8,), (5, 6, 5), lambda p: entries_off(p, (0x29, 0x2a), (12, 0, 0)),
             "2 palette entries (0x29, 0x2a) off by up to +13,0,0"),
            (small + (32,), (8, 8, 8), lambda p: with_block(p, 40, 20),
             "a block of 16x16 at 40,20 differs: it shows #5a5a5a (r "),
            (wide + (16,), (5, 6, 5), lambda p: with_block(p, 100, 80, value=255),
             "a block of 16x16 at 100,80 differs: it shows #ffffff (r "),
            (small + (32,), (8, 8, 8), lambda p: doubled_nearest(p)[:48, :64], "scaled 2x to 128x96 at 0,0"),
            (wide + (16,), (8, 8, 8), lambda p: doubled_nearest(p)[100:300, 160:480], "scaled 2x to 640x400 at -160,-100"),
            (small + (32,), (8, 8, 8), np.zeros_like, "it shows only #000000"),
            (wide + (16,), (5, 6, 5), lambda p: np.full_like(p, 0xFF), "it shows only #ffffff"),
            (small + (32,), (8, 8, 8), noise, None),
            (wide + (8,), (8, 8, 8), noise, None),
        ]
        for mode, bits, fault, words in cases:
            right = model8(*mode[:2], mode[2])
            with self.subTest(mode=mode, screen=bits, words=words):
                judgement = self.judge(fault(right), mode, bits)
                self.assertEqual(judgement.result, "wrong")
                head = "%d pixels differ, %s" % (judgement.differing, check._where(judgement.differ))
                if words is None:
                    self.assertEqual(judgement.reason, head)
                else:
                    self.assertTrue(judgement.reason.startswith(head + "; " + words), judgement.reason)
                # What it was judged against: the model at the mode's precision, the window's size.
                self.assertTrue((judgement.expected == right).all())

    def test_block_difference_per_channel(self):
        right = model8(64, 48, 32)
        spoiled = right.copy()
        spoiled[20:36, 40:56, 0] = np.minimum(right[20:36, 40:56, 0].astype(int) + 30, 255)
        spoiled[20:36, 40:56, 2] = 0
        judgement = self.judge(spoiled, (64, 48, 32))
        # The white of the text goes no higher and no blue is left to take away.
        red = spoiled[20:36, 40:56, 0].astype(int) - right[20:36, 40:56, 0]
        blue = -right[20:36, 40:56, 2].astype(int)
        self.assertEqual((red.min(), red.max(), blue.max()), (0, 30, 0))
        words = "a block of 16x16 at 40,20 differs (r 0..+30 (mean %+d), g 0, b %d..0 (mean %d))" % (
            round(red.mean()), blue.min(), round(blue.mean()))
        self.assertTrue(judgement.reason.endswith("; " + words), judgement.reason)

    def test_one_pixel(self):
        right = model8(64, 48, 32)
        spoiled = right.copy()
        spoiled[3, 40, 2] ^= 1
        step = "+1" if spoiled[3, 40, 2] > right[3, 40, 2] else "-1"
        judgement = self.judge(spoiled, (64, 48, 32))
        self.assertEqual(judgement.reason, "1 pixels differ, within x 40..40, y 3..3; the pixel at 40,3 differs: it "
                                           "shows #%02x%02x%02x (r 0, g 0, b %s)" % (tuple(spoiled[3, 40]) + (step,)))


class ScaledTest(unittest.TestCase):
    W, H = 64, 48

    def judge(self, screen, bpp):
        return check.judge_picture(capture_of(screen, (0, 0) + SCREEN), (self.W, self.H, bpp, True), False, None, FONT)

    def test_faults_named(self):
        # 2x fills the width of the screen; rows and columns picked for a picture stretched over all of it.
        ys = ((np.arange(SCREEN[1]) + 0.5) * self.H / SCREEN[1]).astype(int)
        xs = ((np.arange(SCREEN[0]) + 0.5) * self.W / SCREEN[0]).astype(int)
        # bpp, the screen made of the model (8 bits), the words that name the fault
        cases = [
            (32, lambda p: on_screen(doubled_linear(p))[..., ::-1].copy(), "red and blue swapped"),
            (16, lambda p: without(on_screen(doubled_linear(p)), 2), "blue missing (zero)"),
            (32, lambda p: shifted(on_screen(doubled_linear(p)), 3, 0), "shifted by 3,0"),
            # Shifted beyond the screen's edge: no longer one scaled picture that the judge would find.
            (8, lambda p: shifted(on_screen(doubled_nearest(p)), -2, 0), "shifted by -2,0"),
            (32, lambda p: with_block(on_screen(doubled_linear(p)), 40, 24), "a block of 16x16 at 40,24 differs: "
                                                                             "it shows #5a5a5a"),
            (24, lambda p: p[ys][:, xs], "stretched to 128x104 at 0,0 (2x across, 2.17x down)"),
            (8, lambda p: on_screen(doubled_nearest(entries_off(p, (0x29, 0x2a), (12, 0, 0)))),
             "2 palette entries (0x29, 0x2a) off by up to +12,0,0"),
            (32, lambda p: noise(on_screen(doubled_linear(p))), None),
        ]
        for bpp, make, words in cases:
            with self.subTest(bpp=bpp, words=words):
                judgement = self.judge(make(model8(self.W, self.H, bpp, True)), bpp)
                self.assertEqual(judgement.result, "wrong")
                if words is None:
                    self.assertTrue(judgement.reason.endswith("filter)"), judgement.reason)
                else:
                    self.assertIn("filter); " + words, judgement.reason)
                self.assertEqual(judgement.expected.shape, judgement.seen.shape)

    def test_model_as_judged(self):
        # With the nearest filter the model as judged is the picture doubled, black above and below.
        right = model8(self.W, self.H, 8, True)
        judgement = self.judge(on_screen(doubled_nearest(entries_off(right, (0x29,), (12, 0, 0)))), 8)
        self.assertIn("(nearest filter)", judgement.reason)
        self.assertTrue((judgement.expected == on_screen(doubled_nearest(right))).all())
        # With the linear filter, the middle of what it may make: within a level of an independent blend.
        right = model8(self.W, self.H, 32, True)
        judgement = self.judge(with_block(on_screen(doubled_linear(right)), 40, 24), 32)
        self.assertIn("(linear filter)", judgement.reason)
        inside = (slice(TOP, TOP + 2 * self.H), slice(None))
        blend = on_screen(doubled_linear(right))
        self.assertLessEqual(int(np.abs(judgement.expected[inside].astype(int) - blend[inside]).max()), 1)


class FilesTest(unittest.TestCase):
    def test_expected_kept_beside_the_capture(self):
        folder = tempfile.mkdtemp(prefix="sweep-explain-")
        self.addCleanup(shutil.rmtree, folder)
        right = model8(64, 48, 32)
        for what, rgb in (("right", right), ("wrong", shifted(right, 3, 0))):
            with self.subTest(what):
                for name in os.listdir(folder):
                    os.unlink(os.path.join(folder, name))
                capture = {"window": window_at(64, 48), "grab": grab_of(rgb.astype(np.uint32))}
                judgement = check.judge_picture(capture, (64, 48, 32, False), False, None, FONT)
                files = check.write_pictures(folder, judgement)
                self.assertEqual(judgement.result, what)
                if what == "right":
                    self.assertNotIn("expected", files)
                    self.assertFalse(os.path.exists(os.path.join(folder, "expected.png")))
                    continue
                self.assertIn("; shifted by 3,0", judgement.reason)
                self.assertEqual(files["expected"], "expected.png")
                with open(os.path.join(folder, "expected.png"), "rb") as f:
                    kept = png.decode(f.read())
                with open(os.path.join(folder, files["picture"]), "rb") as f:
                    capture_size = png.decode(f.read()).shape
                self.assertEqual(kept.shape, capture_size)
                self.assertTrue((kept == right).all())


if __name__ == "__main__":
    unittest.main(verbosity=2)
