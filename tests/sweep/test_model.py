#!/usr/bin/python3
"""The sweep's model of the test picture, its window-dump reader, PNG writer
and comparison, on small known cases."""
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
import xserver

FONT = picture.load_font()


class GradientTest(unittest.TestCase):
    def test_known_pixels(self):
        # (width, height, x, y, red, green, blue)
        cases = [(640, 480, 0, 0, 0, 0, 255), (640, 480, 639, 0, 0, 0, 255), (640, 480, 0, 479, 254, 0, 0),
                 (640, 480, 639, 479, 0, 254, 0), (640, 480, 320, 240, 63, 64, 127),
                 (320, 200, 0, 0, 0, 0, 254), (320, 200, 0, 199, 253, 0, 0), (320, 200, 319, 199, 0, 253, 0),
                 (320, 200, 160, 100, 63, 64, 126)]
        for w, h, x, y, *rgb in cases:
            with self.subTest(mode=(w, h), pixel=(x, y)):
                self.assertEqual(list(picture.gradient(w, h)[y, x]), rgb)


class OutlineTest(unittest.TestCase):
    def test_lines(self):
        cases = [((3, 3, 3, 3), [(3, 3)]),
                 ((0, 0, 5, 2), [(0, 0), (1, 0), (2, 1), (3, 1), (4, 2), (5, 2)]),
                 ((5, 2, 0, 0), [(0, 0), (1, 0), (2, 1), (3, 1), (4, 2), (5, 2)]),
                 ((0, 0, 2, 5), [(0, 0), (0, 1), (1, 2), (1, 3), (2, 4), (2, 5)]),
                 ((0, 0, 5, -2), [(0, 0), (1, 0), (2, -1), (3, -1), (4, -2), (5, -2)]),
                 ((0, 0, 0, -3), [(0, -3), (0, -2), (0, -1), (0, 0)]),
                 ((0, 0, 4, -4), [(0, 0), (1, -1), (2, -2), (3, -3), (4, -4)])]
        for ends, points in cases:
            with self.subTest(ends=ends):
                self.assertEqual(picture.line_points(*ends), points)

    def test_ellipse_quadrants(self):
        cases = [((3, 2), [(0, 2), (1, 2), (2, 1), (3, 0)]),
                 ((2, 3), [(0, 3), (1, 3), (2, 2), (2, 1), (2, 0)]),
                 ((5, 5), [(0, 5), (1, 5), (2, 5), (3, 4), (4, 3), (5, 2), (5, 1), (5, 0)]),
                 ((8, 3), [(0, 3), (1, 3), (2, 3), (3, 3), (4, 3), (5, 2), (6, 2), (7, 1), (8, 0)]),
                 ((20, 1), [(x, 1) for x in range(18)] + [(18, 0)]),
                 ((7, 0), [(0, 0)]), ((0, 0), [(0, 0)]), ((0, 3), [(0, 3), (0, 2), (0, 1), (0, 0)]),
                 ((4, -1), [])]
        for radii, points in cases:
            with self.subTest(radii=radii):
                self.assertEqual(picture.ellipse_quadrant(*radii), points)

    def test_horizontal_radii_follow_the_aspect(self):
        aspect = np.float32(1280 / 1024 * 0.75)
        self.assertEqual([picture._radius(v, aspect) for v in (0, 51, 102, 153, 510)], [0, 48, 96, 143, 478])

    def test_corner_ellipses_sit_on_the_last_column(self):
        points = {tuple(p) for p in picture.outline_points(640, 480)}
        # The corner circle of radius 24 at (639, 0) passes through (615, 0); one at (640, 0) would not.
        self.assertIn((615, 0), points)
        self.assertIn((639, 24), points)

    def test_small_heights_end(self):
        for h in (1, 2, 5, 19):
            with self.subTest(height=h):
                self.assertGreater(len(picture.outline_points(40, h)), 0)


class TextTest(unittest.TestCase):
    def test_font_table(self):
        a = FONT[0x41 * 16:0x42 * 16]
        self.assertEqual(list(a), [0, 0, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0, 0, 0, 0])
        self.assertEqual(FONT[0xDB * 16:0xDC * 16], b"\xff" * 16)

    def test_short_table_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
            f.write("const uint8_t t[16] = { 0x00, 0x01 };\n")
        self.addCleanup(os.remove, f.name)
        with self.assertRaises(ValueError):
            picture.load_font(f.name)

    def test_letter_cells(self):
        rgb = np.zeros((40, 40, 3), dtype=np.uint8)
        picture.draw_text(rgb, FONT, 0, 0, "A")
        lit = rgb[..., 0] == 255
        self.assertTrue(lit[2, 3])
        self.assertTrue(lit[7, 0:7].all())
        self.assertFalse(lit[:, 7].any())
        self.assertEqual(picture.text_cells(20, 40, "XY\nZ"), [(88, 20, 40), (89, 28, 40), (90, 20, 56)])

    def test_clipped_cell(self):
        rgb = np.zeros((20, 10, 3), dtype=np.uint8)
        picture.draw_text(rgb, FONT, 7, 0, "\xdb\xdb")  # full blocks; only the first cell starts inside
        self.assertTrue((rgb[:16, 7:10, 0] == 255).all())
        self.assertFalse(rgb[:, :7].any())

    def test_rows(self):
        # (height, configuration read, top, mode number row, result row, "please wait..." row)
        cases = [(480, False, 16, 32, 128, 432), (480, True, 16, 48, 144, 432),
                 (200, False, 0, 16, 112, None), (201, False, 16, 32, 128, 153)]
        for height, cfg, top, number, result, wait in cases:
            with self.subTest(height=height, cfg=cfg):
                rows = picture.Layout(height, cfg)
                self.assertEqual((rows.top, rows.mode_number, rows.result, rows.please_wait),
                                 (top, number, result, wait))

    def test_texts_name_the_granted_mode(self):
        texts = dict(picture.report_texts(800, 600, 15, True, False, "Measured refresh rate = 59.8 Hz"))
        self.assertEqual(texts[16], "Probing SDL videomode 800x600/15, FullScreen\n")
        self.assertEqual(texts[128], "Measured refresh rate = 59.8 Hz")
        self.assertEqual(texts[32], "VideoModeNumber = 0h\n960000 B allocated for FrameBuffer")
        self.assertEqual(texts[64], "LFB Selector = 0h\nLFB PhysBasePtr = 0h")
        self.assertEqual(texts[552], "please wait...")


def grab_of(rgb, bits=(8, 8, 8)):
    """A grab of a TrueColor screen of the given channel bits holding `rgb` (values at those bits)."""
    height, width = rgb.shape[:2]
    masks, shift = [], 0
    for b in reversed(bits):
        masks.insert(0, ((1 << b) - 1) << shift)
        shift += b
    size = 4 if shift > 16 else 2
    value = np.zeros((height, width), dtype=np.uint32)
    for c, b in enumerate(bits):
        value = (value << b) | rgb[..., c].astype(np.uint32)
    data = value.astype("<u%d" % size).tobytes()
    return xserver.Grab(width, height, bits, "TrueColor", tuple(masks), size, size * width, "little", data)


def window_at(width, height, shown=None, covers=()):
    return xserver.Window(0x400001, (0, 0, width, height), shown or (0, 0, width, height), list(covers), 24, 0,
                          True, False)


class PrecisionTest(unittest.TestCase):
    def test_packing_per_depth(self):
        rgb = np.array([[[0xAB, 0xCD, 0xEF]]], dtype=np.uint8)
        # 8 bits: the levels the 3-3-2 palette entry sets (36 a step for red and green, 84 for blue).
        cases = [(8, [36 * (0xAB >> 5), 36 * (0xCD >> 5), 84 * (0xEF >> 6)]),
                 (15, [0xAB >> 3, 0xCD >> 3, 0xEF >> 3]), (16, [0xAB >> 3, 0xCD >> 2, 0xEF >> 3]),
                 (24, [0xAB, 0xCD, 0xEF]), (32, [0xAB, 0xCD, 0xEF])]
        for bpp, want in cases:
            with self.subTest(bpp=bpp):
                self.assertEqual(list(picture.at_mode_precision(rgb, bpp)[0][0, 0]), want)

    def test_compare_at_the_coarser_precision(self):
        # An 8-bit mode's palette level (180, 108, 168) as an 8-bit and a 5-6-5 screen show it.
        want = np.array([[[180, 108, 168]]], dtype=np.uint16)
        shown = np.ones((1, 1), dtype=bool)
        cases = [((8, 8, 8), (180, 108, 168), 0), ((5, 6, 5), (180 >> 3, 108 >> 2, 168 >> 3), 0),
                 ((8, 8, 8), (144, 108, 168), 1), ((5, 6, 5), (144 >> 3, 108 >> 2, 168 >> 3), 1),
                 # Levels off by less than a 3-3-2 step: a screen of 8 bits shows them, so they count.
                 ((8, 8, 8), (191, 127, 191), 1), ((8, 8, 8), (181, 108, 168), 1),
                 ((5, 6, 5), (181 >> 3, 108 >> 2, 168 >> 3), 0)]
        for screen_bits, got, differ in cases:
            with self.subTest(screen=screen_bits, got=got):
                self.assertEqual(int(pixels.compare(np.array([[got]], dtype=np.uint16), screen_bits, want,
                                                   (8, 8, 8), shown).sum()), differ)

    def test_refresh_row_drawn_from_the_log(self):
        plain = picture.frame_buffer(640, 480, 24, False, False, FONT)
        figure = picture.frame_buffer(640, 480, 24, False, False, FONT, "Measured refresh rate = 59.8 Hz")
        differ = np.argwhere((plain != figure).any(axis=-1))
        self.assertGreater(len(differ), 100)
        self.assertTrue(((differ[:, 0] >= 128) & (differ[:, 0] < 144)).all())
        self.assertTrue(((differ[:, 1] >= 20) & (differ[:, 1] < 20 + 8 * 31)).all())


class ChannelsTest(unittest.TestCase):
    def test_layouts(self):
        # (grab, channel values of its pixels)
        cases = [
            ("5-6-5, least significant byte first",
             xserver.Grab(2, 1, (5, 6, 5), "TrueColor", (0xF800, 0x7E0, 0x1F), 2, 4, "little",
                          (0xF800).to_bytes(2, "little") + (0x07FF).to_bytes(2, "little")),
             [[31, 0, 0], [0, 63, 31]]),
            ("8-8-8 in 3 bytes, most significant first",
             xserver.Grab(1, 1, (8, 8, 8), "TrueColor", (0xFF0000, 0xFF00, 0xFF), 3, 4, "big", b"\x12\x34\x56\0"),
             [[0x12, 0x34, 0x56]]),
            ("10-10-10 with padded rows",
             xserver.Grab(1, 2, (10, 10, 10), "TrueColor", (0x3FF00000, 0xFFC00, 0x3FF), 4, 8, "little",
                          (0x3FF << 20 | 1).to_bytes(4, "little") + bytes(4) + (0x200 << 10).to_bytes(4, "little")
                          + bytes(4)),
             [[1023, 0, 1], [0, 512, 0]]),
            ("colour-map indices", xserver.Grab(2, 1, (8, 8, 8), "PseudoColor", (0, 0, 0), 1, 4, "little",
                                                b"\x01\x00\0\0", table=[(0, 0, 0), (255, 128, 0)]),
             [[255, 128, 0], [0, 0, 0]]),
        ]
        for what, grab, values in cases:
            with self.subTest(what):
                self.assertEqual(pixels.channels(grab).reshape(-1, 3).tolist(), values)

    def test_widening_to_8_bits(self):
        self.assertEqual(pixels.to_8bit(np.array([[[31, 63, 0]]], dtype=np.uint16), (5, 6, 5)).tolist(),
                         [[[255, 255, 0]]])
        self.assertEqual(pixels.to_8bit(np.array([[[16, 32, 1]]], dtype=np.uint16), (5, 6, 5)).tolist(),
                         [[[0x84, 0x82, 0x08]]])
        self.assertEqual(pixels.to_8bit(np.array([[[1023, 512, 3]]], dtype=np.uint16), (10, 10, 10)).tolist(),
                         [[[255, 128, 0]]])


OK_LOG = ("VideoModeNumber = 0h\n{size} B allocated for FrameBuffer\n{fb}"
          "{refresh}\nMeasured 500 FPS (FrameBuffer>VRAM)\n(transfer speed 10 MB/s)\n")
WINDOW_FB = "WinFuncPtr = 0000:0000h\nWinGranularity = 0 kB\nNumBanks = 0\nLastSize = 0 B\n"
FULL_FB = "LFB Selector = 0h\nLFB PhysBasePtr = 0h\n"
ZERO = "Refresh rate measure error, zero time difference"


class JudgeTest(unittest.TestCase):
    W, H = 64, 240

    def judge(self, status=1, console=None, log=None, capture="model", asked=None, nocapture=None):
        folder = tempfile.mkdtemp(prefix="sweep-judge-")
        self.addCleanup(shutil.rmtree, folder)
        asked = asked or (self.W, self.H, 24, False)
        if console is None:
            console = "VESA videomode %dx%d/%d (0h) test: OK.\n" % asked[:3]
        if log is None:
            log = OK_LOG.format(size=asked[0] * asked[1] * 3, fb=FULL_FB if asked[3] else WINDOW_FB, refresh=ZERO)
        with open(os.path.join(folder, "console.txt"), "w") as f:
            f.write(console)
        if log is not False:
            with open(os.path.join(folder, "TALVORIN.LOG"), "w") as f:
                f.write(log)
        if isinstance(capture, str):
            capture = self.capture()
        job = {"asked": asked, "folder": folder, "folder_name": "m", "status": status, "limit": 60, "seconds": 0.5,
               "capture": capture, "nocapture": nocapture}
        return folder, check.judge(job, FONT)

    def capture(self, change=None, refresh=ZERO, bpp=24, bits=(8, 8, 8), shown=None, covers=(), size=None):
        width, height = size or (self.W, self.H)
        values, mode_bits = picture.expected(width, height, bpp, False, False, FONT, refresh)
        rgb = np.stack([values[..., c] >> (mode_bits[c] - min(mode_bits[c], bits[c])) for c in range(3)], axis=-1)
        rgb = rgb.astype(np.uint32)
        for (y, x), value in (change or {}).items():
            rgb[y, x] = value
        window = window_at(width, height, shown, covers)
        sx, sy, sw, sh = window.shown
        return {"window": window, "grab": grab_of(rgb[sy:sy + sh, sx:sx + sw], bits)}

    def test_results(self):
        W, H = self.W, self.H
        full = (W, H, 24, True)
        # what, judge() arguments, result, words in the reason, differing pixels
        cases = [
            ("the model's picture", {}, "right", "", 0),
            ("two pixels spoiled", {"capture": self.capture({(40, 3): (1, 2, 3), (239, 63): (255, 255, 255)})},
             "wrong", "2 pixels differ", 2),
            ("the refresh-rate row painted over", {"capture": self.capture({(130, 30): (255, 255, 255)})},
             "wrong", "1 pixels differ", 1),
            ("a logged refresh figure drawn on its row",
             {"log": OK_LOG.format(size=W * H * 3, fb=WINDOW_FB, refresh="Measured refresh rate = 59.8 Hz"),
              "capture": self.capture(refresh="Measured refresh rate = 59.8 Hz")}, "right", "", 0),
            ("the row shows another figure than the log",
             {"log": OK_LOG.format(size=W * H * 3, fb=WINDOW_FB, refresh="Measured refresh rate = 59.8 Hz"),
              "capture": self.capture()}, "wrong", "", None),
            ("refused", {"status": 4, "console": "VESA videomode 64x240/24 (0h) test: failed.\n", "log": ""},
             "refused", "status 4", None),
            ("hung", {"status": None}, "hung", "time limit", None),
            ("crashed", {"status": -11}, "crashed", "SIGSEGV", None),
            ("another status", {"status": 3}, "failed", "status 3", None),
            ("no verdict", {"console": ""}, "failed", "verdict", None),
            ("no log", {"log": False}, "failed", "no log", None),
            ("the log could not be written", {"console": "VESA videomode 64x240/24 (0h) test: OK.\n"
                                                         "File TALVORIN.LOG write error!\n"},
             "unjudged", "could not write its log", None),
            ("ended at the time limit without a log it could write",
             {"status": None, "console": "ERROR: cannot create log file TALVORIN.LOG\n", "log": False},
             "unjudged", "could not write its log", None),
            ("a log without the mode", {"log": "Measured 500 FPS (FrameBuffer>VRAM)\n"}, "failed", "log does not", None),
            ("another depth granted", {"console": "VESA videomode 64x240/32 (0h) test: OK.\n",
                                       "log": OK_LOG.format(size=W * H * 4, fb=WINDOW_FB, refresh=ZERO)},
             "mismatch", "granted 64x240x32 window for 64x240x24 window", None),
            ("full screen granted for a window", {"log": OK_LOG.format(size=W * H * 3, fb=FULL_FB, refresh=ZERO)},
             "mismatch", "full screen for", None),
            ("a window granted for full screen", {"asked": full, "log": OK_LOG.format(size=W * H * 3, fb=WINDOW_FB,
                                                                                         refresh=ZERO)},
             "mismatch", "window for 64x240x24 full screen", None),
            ("the verdict disagrees with the log", {"console": "VESA videomode 64x240/16 (0h) test: OK.\n"},
             "mismatch", "frame buffer of 46080 bytes", None),
            ("the verdict says failed", {"console": "VESA videomode 64x240/24 (0h) test: failed.\n"},
             "mismatch", "failed", None),
            ("a window of another size", {"capture": self.capture(size=(32, 240))}, "mismatch", "32x240", None),
            ("no window", {"capture": None, "nocapture": "no window of the tool's process is on the screen"},
             "unjudged", "no window", None),
            ("a quarter covered, the covered part spoiled",
             {"capture": self.capture({(10, 10): (1, 2, 3)}, covers=[(0, 0, 32, 120)])},
             "right", "11520 of 15360 pixels on screen", 0),
            ("partly beyond the screen", {"capture": self.capture({(200, 60): (1, 2, 3)}, shown=(0, 0, 64, 180))},
             "right", "11520 of 15360 pixels on screen", 0),
            ("mostly covered", {"capture": self.capture(covers=[(0, 0, 64, 200)])}, "unjudged", "too few", None),
        ]
        for what, kwargs, result, words, count in cases:
            with self.subTest(what):
                folder, rec = self.judge(**kwargs)
                self.assertEqual(rec["result"], result, rec)
                self.assertIn(words, rec["reason"])
                if count is not None:
                    self.assertEqual(rec["differing_pixels"], count)
                self.assertEqual(os.path.isfile(os.path.join(folder, "diff.png")), result == "wrong")
                self.assertEqual("\n" in rec["reason"], False)

    def test_covered_pixels_never_reach_the_picture(self):
        folder, rec = self.judge(capture=self.capture({(5, 5): (255, 0, 0)}, covers=[(0, 0, 16, 16)]))
        with open(os.path.join(folder, "TALVORIN.PNG"), "rb") as f:
            shown = png.decode(f.read())
        self.assertEqual(shown[:16, :16].tolist(), np.zeros((16, 16, 3), dtype=int).tolist())
        self.assertEqual(rec["result"], "right")

    def test_palette_precision(self):
        # 8 bits on an 8-8-8 screen: a palette whose red levels are 60 off shows, a 3-3-2 cut would not.
        W, H = self.W, self.H
        asked = (W, H, 8, False)
        log = OK_LOG.format(size=W * H, fb=WINDOW_FB, refresh=ZERO)
        right = self.capture(bpp=8)
        values = pixels.channels(right["grab"]).astype(np.uint32)
        off = values.copy()
        off[..., 0] = np.minimum(255, np.where(values[..., 0] < 30, values[..., 0] + 25, values[..., 0]))
        for what, rgb, result in (("the palette's levels", values, "right"), ("levels up to 25 off", off, "wrong")):
            with self.subTest(what):
                capture = {"window": window_at(W, H), "grab": grab_of(rgb)}
                _, rec = self.judge(asked=asked, log=log, capture=capture)
                self.assertEqual(rec["result"], result, rec["reason"])

    def test_figures_and_their_ticks(self):
        # 64 x 240 x 3 bytes a presentation: 4394 in units of 2^20 over 100 presentations.
        log = OK_LOG.format(size=self.W * self.H * 3, fb=WINDOW_FB, refresh="Measured refresh rate = 59.8 Hz")
        _, rec = self.judge(log=log.replace("10 MB/s", "21 MB/s"))
        self.assertEqual((rec["fps"], rec["mb_s"], rec["frame_ticks"]), (500, 21, (200, 200)))
        self.assertEqual(rec["refresh"], "Measured refresh rate = 59.8 Hz")
        self.assertEqual(rec["refresh_ticks"], (1671, 1673))
        _, rec = self.judge(log=log)
        self.assertIsNone(rec["frame_ticks"])  # no tick count gives both figures
        self.assertEqual(check.frame_ticks(3, None, None), (25001, 33333))


class PngTest(unittest.TestCase):
    def test_round_trip_and_thumbnail(self):
        import sweeptest
        gradient = picture.gradient(321, 201)
        # Few colours in blocks, as a palette mode shows them: rows repeat, Up wins.
        blocks = np.repeat(np.repeat(np.arange(12, dtype=np.uint8).reshape(3, 4, 1) * 20, 67, axis=0), 80, axis=1)
        for name, rgb in (("gradient", gradient), ("blocks", np.repeat(blocks, 3, axis=2))):
            with self.subTest(name):
                data = png.encode(rgb)
                self.assertEqual(png.size(data), rgb.shape[1::-1])
                self.assertTrue((png.decode(data) == rgb).all())
                # Read back by an independent reader of every standard filter, as a browser reads it.
                self.assertTrue((sweeptest.read_png(data) == rgb).all())
        rgb = gradient
        self.assertEqual(png.thumbnail(rgb, 160).shape, (67, 107, 3))
        self.assertEqual(png.thumbnail(rgb[:200, :320], 160).shape, (100, 160, 3))
        self.assertEqual(png.thumbnail(np.full((2, 2, 3), [10, 20, 30], dtype=np.uint8), 1).tolist(), [[[10, 20, 30]]])
        self.assertEqual(png.thumbnail(rgb[:50, :50], 160).shape, (50, 50, 3))


if __name__ == "__main__":
    unittest.main(verbosity=2)
