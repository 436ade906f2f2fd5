#!/usr/bin/env python3
"""crtc.cfg read by the real binary: the overrides decide the mode that is
set, the verdict names it and the status is 0."""
import os
import unittest

import harness as h

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "crtc.cfg")

TIMINGS = ["1056 40000 840 968 +hsync horizontal", "628 1 601 605 +vsync", "60.0", "set_crtc = 1"]


def cfg(lines, line_end="\n"):
    return line_end.join(lines) + line_end


def example():
    with open(EXAMPLE, "rb") as f:
        return f.read()


# args, crtc.cfg content, mode set (w, h, bpp, full screen)
CASES = [
    ("window to full screen, 16 to 32 bits",
     ["640", "480", "16", "BS"],
     cfg(["; overrides", "[800 600]"] + TIMINGS + ["bpp = 32", "use_lfb = 1", "use_mtrr_wc = 1", "use_vsync = 0"]),
     (800, 600, 32, True)),
    ("full screen to window, written with CRLF",
     ["1024", "768", "8", "LFB"],
     cfg(["# overrides", "", "[320 200]"] + TIMINGS + ["bpp=16", "use_lfb=0", "use_mtrr_wc=0", "use_vsync=1"],
         "\r\n"),
     (320, 200, 16, False)),
    ("comments only: nothing changes",
     ["640", "480", "16", "BS"],
     cfg(["; nothing", "# to", "$ override", ""]),
     (640, 480, 16, False)),
    ("the example file",
     ["640", "480", "32", "LFB"],
     example(),
     (800, 600, 16, False)),
]


class CrtcCfg(unittest.TestCase):
    def test_overrides(self):
        for name, args, content, (w, hgt, bpp, full) in CASES:
            with self.subTest(name):
                r = h.run_tool(args, files={"crtc.cfg": content})
                h.check_sanitizer(self, r)
                self.assertEqual(r.status, 0, r.describe())
                asked_full = args[3].lower() == "lfb"
                h.assert_transcript(self, r.stdout,
                                    h.banner()
                                    + h.probe_console(int(args[0]), int(args[1]), int(args[2]), asked_full, "dummy")
                                    + h.verdict(w, hgt, bpp, True), r)
                h.assert_transcript(self, r.log,
                                    h.log_header("dummy")
                                    + h.log_probe(w * hgt * ((bpp + 7) // 8), full, r.elapsed_ms)
                                    + h.log_end(w, hgt, bpp, True), r)


if __name__ == "__main__":
    h.main()
