#!/usr/bin/python3
"""The sweep's model of the test picture, its window-dump reader, PNG writer
and comparison, on small known cases."""
import os
import tempfile
import unittest

import numpy as np

import sweeptest as t
import check
import picture
import png
import xwd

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
        texts = dict(picture.report_texts(800, 600, 15, True, False))
        self.assertEqual(texts[16], "Probing SDL videomode 800x600/15, FullScreen\n")
        self.assertEqual(texts[32], "VideoModeNumber = 0h\n960000 B allocated for FrameBuffer")
        self.assertEqual(texts[64], "LFB Selector = 0h\nLFB PhysBasePtr = 0h")
        self.assertEqual(texts[552], "please wait...")


class PrecisionTest(unittest.TestCase):
    def test_packing_per_depth(self):
        rgb = np.array([[[0xAB, 0xCD, 0xEF]]], dtype=np.uint8)
        cases = [(8, [0xAB >> 5, 0xCD >> 5, 0xEF >> 6]), (15, [0xAB >> 3, 0xCD >> 3, 0xEF >> 3]),
                 (16, [0xAB >> 3, 0xCD >> 2, 0xEF >> 3]), (24, [0xAB, 0xCD, 0xEF]), (32, [0xAB, 0xCD, 0xEF])]
        for bpp, want in cases:
            with self.subTest(bpp=bpp):
                self.assertEqual(list(picture.at_mode_precision(rgb, bpp)[0][0, 0]), want)

    def test_compare_at_the_coarser_precision(self):
        # An 8-bit mode through the 3-3-2 palette shows (36r, 36g, 84b); a 5-6-5 screen keeps 5-6-5 of that.
        want = np.array([[[5, 3, 2]]], dtype=np.uint16)
        skip = np.zeros((1, 1), dtype=bool)
        cases = [((8, 8, 8), (180, 108, 168), 0), ((5, 6, 5), (180 >> 3, 108 >> 2, 168 >> 3), 0),
                 ((8, 8, 8), (144, 108, 168), 1), ((5, 6, 5), (144 >> 3, 108 >> 2, 168 >> 3), 1),
                 ((8, 8, 8), (191, 127, 191), 0), ((8, 8, 8), (180, 108, 84), 1)]
        for screen_bits, shown, differ in cases:
            with self.subTest(screen=screen_bits, shown=shown):
                capture = xwd.Capture(1, 1, np.array([[shown]], dtype=np.uint16), screen_bits, "TrueColor", True)
                self.assertEqual(int(check.compare(capture, want, (3, 3, 2), skip).sum()), differ)

    def test_refresh_row_is_left_out(self):
        mask = picture.unjudged_region(640, 480, False)
        self.assertTrue(mask[128:144, 20:404].all())
        self.assertEqual(int(mask.sum()), 16 * 384)


class XwdTest(unittest.TestCase):
    def test_visuals(self):
        red565, green565 = 0xF800, 0x07E0
        ramp = [(i << 16 | i << 8 | i, i * 257, i * 257, i * 257) for i in range(256)]
        swapped = [(i << 16 | i << 8 | i, (255 - i) * 257, i * 257, i * 257) for i in range(256)]
        cases = [
            ("16-bit TrueColor", t.xwd_bytes(2, 1, [red565, green565 | 0x1F], 16, "TrueColor", (0xF800, 0x7E0, 0x1F)),
             (5, 6, 5), [[31, 0, 0], [0, 63, 31]], True),
            ("32-bit TrueColor, most significant byte first",
             t.xwd_bytes(1, 1, [0x123456], 32, "TrueColor", (0xFF0000, 0xFF00, 0xFF), lsb_first=False),
             (8, 8, 8), [[0x12, 0x34, 0x56]], True),
            ("DirectColor through an identity map", t.xwd_bytes(1, 1, [0x102030], 32, "DirectColor",
                                                                (0xFF0000, 0xFF00, 0xFF), ramp),
             (8, 8, 8), [[0x10, 0x20, 0x30]], True),
            ("DirectColor through another map", t.xwd_bytes(1, 1, [0x102030], 32, "DirectColor",
                                                            (0xFF0000, 0xFF00, 0xFF), swapped),
             (8, 8, 8), [[0xEF, 0x20, 0x30]], False),
            ("16-bit DirectColor through a ramp to full 16-bit levels",
             t.xwd_bytes(2, 1, [0xF800 | 0x07E0, 0x0821], 16, "DirectColor", (0xF800, 0x7E0, 0x1F), [
                 (min(i, 31) << 11 | i << 5 | min(i, 31), min(i, 31) * 65535 // 31, i * 65535 // 63,
                  min(i, 31) * 65535 // 31) for i in range(64)]),
             (5, 6, 5), [[31, 63, 0], [1, 1, 1]], True),
            ("PseudoColor", t.xwd_bytes(2, 1, [1, 0], 8, "PseudoColor", colours=[(0, 0, 0, 0), (1, 0xFFFF, 0x8000, 0)]),
             (8, 8, 8), [[255, 128, 0], [0, 0, 0]], False),
        ]
        for what, data, bits, pixels, identity in cases:
            with self.subTest(what):
                capture = xwd.read(data)
                self.assertEqual(capture.bits, bits)
                self.assertEqual(capture.rgb.reshape(-1, 3).tolist(), pixels)
                self.assertEqual(capture.identity_map, identity)

    def test_broken_dumps(self):
        good = t.xwd_bytes(2, 2, [0] * 4, 32, "TrueColor", (0xFF0000, 0xFF00, 0xFF))
        for what, data in [("empty", b""), ("cut short", good[:-5]), ("4 bits per pixel", good[:44] + (4).to_bytes(4, "big") + good[48:])]:
            with self.subTest(what):
                with self.assertRaises(xwd.XwdError):
                    xwd.read(data)

    def test_widening_to_8_bits(self):
        capture = xwd.Capture(1, 1, np.array([[[31, 63, 0]]], dtype=np.uint16), (5, 6, 5), "TrueColor", True)
        self.assertEqual(capture.to_8bit().tolist(), [[[255, 255, 0]]])
        capture = xwd.Capture(1, 1, np.array([[[16, 32, 1]]], dtype=np.uint16), (5, 6, 5), "TrueColor", True)
        self.assertEqual(capture.to_8bit().tolist(), [[[0x84, 0x82, 0x08]]])

    def test_installed_colour_map(self):
        cases = [("  Colormap: 0x20 (installed)\n", True), ("  Colormap: 0x20000c (not installed)\n", False), ("", None)]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertIs(xwd.colour_map_installed(text), want)


class JudgeTest(unittest.TestCase):
    def run_folder(self, files, width=64, height=240, bpp=24):
        folder = tempfile.mkdtemp(prefix="sweep-judge-")
        self.addCleanup(__import__("shutil").rmtree, folder)
        for name, content in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
        return folder, check.judge_run(folder, width, height, bpp, FONT)

    def model_dump(self, width, height, change=None):
        rgb = picture.frame_buffer(width, height, 24, False, False, FONT).astype(np.uint32)
        values = (rgb[..., 0] << 16 | rgb[..., 1] << 8 | rgb[..., 2]).reshape(-1).tolist()
        if change:
            for index, value in change.items():
                values[index] = value
        return t.xwd_bytes(width, height, values, 32, "TrueColor", (0xFF0000, 0xFF00, 0xFF))

    def test_results(self):
        log = "Measured 500 FPS (FrameBuffer>VRAM)\n(transfer speed 10 MB/s)\n"
        ok = "VESA videomode 64x240/24 (0h) test: OK.\n"
        pseudo = t.xwd_bytes(64, 240, [0] * (64 * 240), 8, "PseudoColor", colours=[(0, 0, 0, 0)])
        cases = [
            ("right", {"status": "1", "console.txt": ok, "TALVORIN.LOG": log, "shot.xwd": self.model_dump(64, 240)},
             "right", 0, ""),
            ("two pixels spoiled", {"status": "1", "console.txt": ok, "TALVORIN.LOG": log,
                                    "shot.xwd": self.model_dump(64, 240, {64 * 40 + 3: 0x123456, 64 * 239 + 63: 0xFFFFFF})},
             "wrong", 2, ""),
            ("a pixel in the refresh-rate text", {"status": "1", "console.txt": ok, "TALVORIN.LOG": log,
                                                  "shot.xwd": self.model_dump(64, 240, {64 * 130 + 30: 0x123456})},
             "right", 0, ""),
            ("refused", {"status": "4", "console.txt": "test: failed.\n", "TALVORIN.LOG": ""}, "none", None, ""),
            ("hung", {"status": "timeout", "console.txt": "", "TALVORIN.LOG": log}, "none", None, "hung"),
            ("killed", {"status": "139", "console.txt": "", "TALVORIN.LOG": log}, "none", None, "status 139"),
            ("no verdict", {"status": "1", "console.txt": "", "TALVORIN.LOG": log}, "none", None, "verdict"),
            ("no capture", {"status": "1", "console.txt": ok, "TALVORIN.LOG": log,
                            "nocapture": "capturing the window failed"}, "unjudged", None, ""),
            ("colour map not installed", {"status": "1", "console.txt": ok, "TALVORIN.LOG": log, "shot.xwd": pseudo,
                                          "window.txt": "  Colormap: 0x21 (not installed)\n"}, "unjudged", None, ""),
            ("window of another size", {"status": "1", "console.txt": ok, "TALVORIN.LOG": log,
                                        "shot.xwd": self.model_dump(32, 240)}, "wrong", 64 * 240, ""),
        ]
        for what, files, result, count, problem in cases:
            with self.subTest(what):
                folder, got = self.run_folder(files)
                self.assertEqual((got["picture"], got["differing_pixels"]), (result, count), got)
                self.assertIn(problem, got["problem"])
                self.assertEqual(os.path.isfile(os.path.join(folder, "diff.png")), result == "wrong" and count < 64 * 240)
                self.assertFalse(os.path.exists(os.path.join(folder, "shot.xwd")))

    def test_diff_marks_the_differing_pixels(self):
        log = "Measured 500 FPS (FrameBuffer>VRAM)\n"
        folder, got = self.run_folder({"status": "1", "console.txt": "test: OK.\n", "TALVORIN.LOG": log,
                                       "shot.xwd": self.model_dump(64, 240, {64 * 45 + 7: 0x010101})})
        with open(os.path.join(folder, "diff.png"), "rb") as f:
            diff = png.decode(f.read())
        marked = np.argwhere((diff == check.MARK).all(axis=-1)).tolist()
        self.assertEqual(marked, [[45, 7]])
        self.assertEqual(got["fps"], "500")


class PngTest(unittest.TestCase):
    def test_round_trip_and_thumbnail(self):
        rgb = picture.gradient(321, 201)
        data = png.encode(rgb)
        self.assertEqual(png.size(data), (321, 201))
        self.assertTrue((png.decode(data) == rgb).all())
        self.assertEqual(png.thumbnail(rgb).shape, (67, 107, 3))
        self.assertEqual(png.thumbnail(rgb[:200, :320]).shape, (100, 160, 3))
        self.assertEqual(png.thumbnail(np.full((2, 2, 3), [10, 20, 30], dtype=np.uint8), 1).tolist(), [[[10, 20, 30]]])
        self.assertEqual(png.thumbnail(rgb[:50, :50]).shape, (50, 50, 3))


if __name__ == "__main__":
    unittest.main(verbosity=2)
