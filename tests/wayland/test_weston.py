#!/usr/bin/env python3
"""The tool on a Wayland desktop, weston nested in a private Xvfb: through XWayland over both SDL
1.2 libraries, in a window and full screen, with the rate from XWayland's frame counter; and as a
native Wayland client of the compatibility library, whose retrace waits are the compositor's
presentation feedback on the tool's own surface. The figure is given only where the compositor
numbers its frames; weston's nested back end does not (it reports a sequence of 0), so there the
text is the zero-difference one, never a figure timed on the host."""
import re
import subprocess
import unittest

import wayland as w
from wayland import h, t

W, H, BPP = 640, 480, 16
KINDS = (("window", "BS"), ("full screen", "LFB"))
# libwayland-client's protocol trace (WAYLAND_DEBUG=1) of the tool's requests and the compositor's answers.
# Objects are written wl_surface@22 up to libwayland 1.22, wl_surface#22 from 1.23 on.
FEEDBACK_ASKED = re.compile(r"-> wp_presentation[@#]\d+\.feedback\(wl_surface[@#](\d+), "
                            r"new id wp_presentation_feedback[@#]\d+\)")
PRESENTED = re.compile(r"wp_presentation_feedback[@#]\d+\.presented\(\d+, \d+, \d+, \d+, (\d+), (\d+), \d+\)")
SDL_SURFACE = re.compile(r"-> xdg_wm_base[@#]\d+\.get_xdg_surface\(new id xdg_surface[@#]\d+, wl_surface[@#](\d+)\)")




def xwayland_counts_frames():
    """XWayland 22 (Debian 12) advances its Present frame counter with the compositor's frames; 24
    (Debian 13) answers the tool's waits at once with a counter that stands still, which gives no
    figure."""
    out = subprocess.run(["Xwayland", "-version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=30).stdout.decode("latin-1")
    m = re.search(r"Version (\d+)\.", out)
    return bool(m) and int(m.group(1)) < 23


class Weston(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.libraries = w.libraries()

    def check_ok(self, r, full):
        t.check_clean(self, r)
        self.assertEqual(r.status, 1, r.describe())
        self.assertIn("VESA videomode %dx%d/%d (0h) test: OK.\n" % (W, H, BPP), r.stdout, r.describe())
        self.assertIn("Probing SDL videomode %dx%d/%d, %s\n" % (W, H, BPP, "FullScreen" if full else "Windowed"),
                      r.stdout, r.describe())

    def test_through_xwayland(self):
        w.require_weston(self)
        with w.Weston() as weston:
            for name, directory, missing in self.libraries:
                for kind, arg in KINDS:
                    with self.subTest(library=name, kind=kind):
                        if missing:
                            self.skipTest(missing)
                        r = w.run([str(W), str(H), str(BPP), arg], weston.xdisplay, {"WAYLAND_DISPLAY": None},
                                  directory)
                        self.check_ok(r, arg == "LFB")
                        self.assertIn("\nx11\n", r.stdout, r.describe())
                        figure = w.refresh_figure(r.log)
                        if figure is None and not xwayland_counts_frames():
                            self.assertEqual(w.refresh_text(r.log), w.ZERO_REFRESH, r.describe())
                        else:
                            self.assertIsNotNone(figure, "no rate from XWayland's frame counter\n" + r.describe())
                            self.assertTrue(50.0 <= figure <= 70.0, r.describe())

    def test_native_wayland(self):
        w.require_weston(self)
        name, directory, missing = self.libraries[1]
        if missing:
            self.skipTest(missing)
        with w.Weston() as weston:
            for kind, arg in KINDS:
                with self.subTest(kind=kind):
                    env = dict(weston.native(), WAYLAND_DEBUG="1")
                    r = w.run([str(W), str(H), str(BPP), arg], t.NO_DISPLAY, env, directory)
                    self.check_ok(r, arg == "LFB")
                    self.assertIn("\nwayland\n", r.stdout, r.describe())
                    asked = FEEDBACK_ASKED.findall(r.stderr)
                    self.assertEqual(len(asked), 100, "not one presentation feedback a retrace wait")
                    # The library may open a window and replace it: the tool's is the last one made.
                    before = r.stderr[:FEEDBACK_ASKED.search(r.stderr).start()]
                    windows = SDL_SURFACE.findall(before)
                    self.assertTrue(windows, "SDL made no xdg surface\n" + r.describe())
                    self.assertEqual(set(asked), {windows[-1]}, "feedback asked of another surface")
                    presented = PRESENTED.findall(r.stderr)
                    self.assertEqual(len(presented), 100, r.describe())
                    counted = all(hi != "0" or lo != "0" for hi, lo in presented)
                    text = w.refresh_text(r.log)
                    if counted:
                        figure = w.refresh_figure(r.log)
                        self.assertIsNotNone(figure, r.describe())
                        self.assertTrue(50.0 <= figure <= 70.0, r.describe())
                    else:
                        self.assertEqual(text, w.ZERO_REFRESH, "a figure without a frame counter\n" + r.describe())


if __name__ == "__main__":
    h.main()
