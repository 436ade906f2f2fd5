"""The test picture on X screens of several depths, judged from a raw grab of
the screen (the sweep's X module, as tools/xgrab.py) against a model of the picture at the screen's own
channel precision. Shared by the runs over each SDL 1.2 library."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness as h
import test_picture as tp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import xgrab  # noqa: E402,F401  (the command-line grab that test_xgrab checks)

W, H = 640, 480
SCREEN = (1024, 768)
DEPTHS = (15, 16, 24, 30)
REQUESTS = ("8", "15", "16", "24", "32")
COMPAT_PACKAGE = "libsdl1.2-compat"


# ---------------------------------------------------------------- the model

def channel_bits(request, screen_depth, native_ten):
    """Bits a channel has in the surface SDL hands out for a requested depth: what the tool
    packs, before the library converts it for the screen."""
    if request == 8:
        return (8, 8, 8)  # palette entries
    if request == 15:
        return (5, 5, 5)
    if request == 16:
        return (5, 5, 5) if screen_depth == 15 else (5, 6, 5)
    return (10, 10, 10) if native_ten else (8, 8, 8)


def packed(request, rgb, bits):
    """The channel values the tool stores for an 8-bit colour: the top bits, 10-bit channels
    with their top bits repeated below; in 8 bits the colour of the 3-3-2 palette entry."""
    r, g, b = rgb
    if request == 8:
        i = (r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6)
        return (36 * (i >> 5), 36 * ((i >> 2) & 7), 84 * (i & 3))
    out = []
    for v, n in zip(rgb, bits):
        out.append(((v << 2) | (v >> 6)) if n == 10 else v >> (8 - n))
    return tuple(out)


class Model:
    """What each pixel of the picture must show: the colour as packed, compared in the top
    bits that both the surface and the screen hold (a library may fill the bits below as it
    likes when it widens a channel)."""

    def __init__(self, request, screen_bits, surface_bits):
        self.request = request
        self.surface_bits = surface_bits
        self.screen_bits = screen_bits
        self.keep = tuple(min(a, b) for a, b in zip(surface_bits, screen_bits))

    def expected(self, rgb):
        return tuple(v >> (s - k) for v, s, k in zip(packed(self.request, rgb, self.surface_bits),
                                                      self.surface_bits, self.keep))

    def seen(self, pixel):
        return tuple(v >> (s - k) for v, s, k in zip(pixel, self.screen_bits, self.keep))


_judged = {}


def judged_pixels(pic):
    """Every pixel outside the report text and clear of the cross and circles (which the
    outline points check), as (x, y, gradient colour)."""
    if not _judged:
        _judged["points"] = [(x, y, tp.gradient(W, H, x, y)) for y in range(H) for x in range(W)
                             if not pic.in_text(x, y) and not pic.near_outline(x, y)]
    return _judged["points"]


# ---------------------------------------------------------------- screens and runs

class Screen(h.Xvfb):
    """A private Xvfb of one depth whose SDL window is grabbed raw."""

    def __init__(self, depth, size=SCREEN):
        super().__init__(size[0], size[1], depth)
        self.depth = depth


def compat_library():
    """The directory holding the compatibility library's libSDL-1.2.so.0, unpacked once into
    the build tree; None and a reason when it cannot be had here."""
    target = os.path.join(os.path.dirname(os.path.abspath(h.BIN)), "sdl12-compat")
    found = glob.glob(os.path.join(target, "**", "libSDL-1.2.so.0"), recursive=True)
    if not found:
        if not (glob.glob("/usr/lib/*/libSDL2-2.0.so.0") or glob.glob("/usr/lib/libSDL2-2.0.so.0")):
            return None, "libsdl2-2.0-0 is not installed (the compatibility library runs over it)"
        # Beside the target: a rename into place cannot cross file systems (/tmp is often its own).
        work = tempfile.mkdtemp(prefix="sdl12-compat-", dir=os.path.dirname(target))
        try:
            try:
                fetched = subprocess.run(["apt-get", "download", COMPAT_PACKAGE], cwd=work, timeout=180,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            except (OSError, subprocess.TimeoutExpired) as e:
                return None, "apt-get download %s failed: %s" % (COMPAT_PACKAGE, e)
            debs = glob.glob(os.path.join(work, "*.deb"))
            if fetched.returncode != 0 or not debs:
                return None, "apt-get download %s failed (no network?): %s" % (
                    COMPAT_PACKAGE, fetched.stdout.decode("latin-1", "replace").strip()[-300:])
            unpacked = os.path.join(work, "root")
            subprocess.run(["dpkg", "-x", debs[0], unpacked], check=True, timeout=60)
            # Renamed into place whole, so a run that stops half-way leaves nothing behind.
            shutil.rmtree(target, ignore_errors=True)
            os.rename(unpacked, target)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        found = glob.glob(os.path.join(target, "**", "libSDL-1.2.so.0"), recursive=True)
        if not found:
            return None, "%s holds no libSDL-1.2.so.0" % COMPAT_PACKAGE
    return os.path.dirname(found[0]), None


def load_compat_library():
    """Make every later run of this process load the compatibility library: ("", None) when the
    tool loads it already, its directory (now on LD_LIBRARY_PATH) when it was unpacked, or None
    and the reason it cannot be had here."""
    import sdl12  # noqa: E402  (it imports the harness)
    if not h.BIN:
        return None, "no binary"
    if sdl12.library().compat:
        return "", None
    directory, why = compat_library()
    if directory:
        os.environ["LD_LIBRARY_PATH"] = directory + (":" + os.environ["LD_LIBRARY_PATH"]
                                                     if os.environ.get("LD_LIBRARY_PATH") else "")
    return directory, why


# ---------------------------------------------------------------- the test

class DisplayTest(unittest.TestCase):
    """One test a screen depth. Set LIBRARY ("classic" or "compat"), `refused` and
    `native_ten` in a subclass; the test files import this module, so this class itself runs nowhere."""

    LIBRARY = None
    KINDS = {"BS": REQUESTS, "LFB": ("16", "32")}

    def refused(self, request, depth):
        raise NotImplementedError

    def native_ten(self, request, depth):
        """Whether the granted surface is the 30-bit screen's own 10-bit layout."""
        raise NotImplementedError

    # A test a depth and kind of mode, so that they can run side by side.
    def check_kind(self, depth, kind):
        if kind not in self.KINDS:
            self.skipTest("%s modes of this library are checked on a screen of their own size" % kind)
        self.check_screen(depth, kinds={kind: self.KINDS[kind]})

    def test_depth_15(self):
        self.check_kind(15, "BS")

    def test_depth_15_lfb(self):
        self.check_kind(15, "LFB")

    def test_depth_16(self):
        self.check_kind(16, "BS")

    def test_depth_16_lfb(self):
        self.check_kind(16, "LFB")

    def test_depth_24(self):
        self.check_kind(24, "BS")

    def test_depth_24_lfb(self):
        self.check_kind(24, "LFB")

    def test_depth_30(self):
        self.check_kind(30, "BS")

    def test_depth_30_lfb(self):
        self.check_kind(30, "LFB")

    def check_screen(self, depth, size=SCREEN, kinds=None):
        pic = tp.Picture(W, H, 0, False, False)
        with Screen(depth, size) as screen:
            for kind, requests in (kinds or self.KINDS).items():
                for request in requests:
                    with self.subTest(library=self.LIBRARY, screen=depth, mode="%s %s" % (request, kind)):
                        self.check_mode(screen, int(request), kind, pic)

    def check_mode(self, screen, request, kind, pic):
        args = [str(W), str(H), str(request), kind]
        if self.refused(request, screen.depth):
            r = h.run_tool(args, display=screen.display)
            h.check_sanitizer(self, r)
            self.assertEqual(r.status, 4, r.describe())
            self.assertIn("ERROR: vesa_set_mode() failed, code: 4", r.log or "", r.describe())
            return
        r, image = h.run_with_capture(args, screen)
        h.check_sanitizer(self, r)
        self.assertEqual(r.status, 1, r.describe())
        self.assertIn("VESA videomode %dx%d/%d (0h) test: OK." % (W, H, request), r.stdout, r.describe())
        refresh = re.search(r"\nMeasured refresh rate = (\d+\.\d) Hz\n", r.log)
        self.assertTrue(refresh and 50.0 <= float(refresh.group(1)) <= 70.0, r.describe())
        self.assertEqual((image.width, image.height), (W, H))
        screen_bits = image.bits
        model = Model(request, screen_bits, channel_bits(request, screen.depth, self.native_ten(request, screen.depth)))

        wrong = []
        for x, y, rgb in judged_pixels(pic):
            want, got = model.expected(rgb), model.seen(image.pixel(x, y))
            if want != got:
                wrong.append("(%d, %d): expected %r, got %r (raw %r)" % (x, y, want, got, image.pixel(x, y)))
        black = model.expected((0, 0, 0))
        for x, y in pic.black_points():
            got = model.seen(image.pixel(x, y))
            if got != black:
                wrong.append("outline (%d, %d): expected black, got %r" % (x, y, got))
        white = model.expected((255, 255, 255))
        for i, row in enumerate(tp.GLYPH_P):
            for j in range(8):
                if row & (0x80 >> j):
                    got = model.seen(image.pixel(tp.TEXT_X + j, pic.top + i))
                    if got != white:
                        wrong.append("'P' pixel (%d, %d): expected %r, got %r" % (tp.TEXT_X + j, pic.top + i,
                                                                                 white, got))
        if wrong:
            self.fail("%d wrong pixels on the %d-bit screen (%s bits compared), first ones:\n%s"
                      % (len(wrong), screen.depth, model.keep, "\n".join(wrong[:12])))


def main_side_by_side(case, script, first=None):
    """Each test in a process of its own, a few at a time: one after the other they take a minute
    or more. Every test's output is printed as it ends; the status is non-zero on any failure."""
    names = [case.__name__ + "." + name for name in unittest.TestLoader().getTestCaseNames(case)]
    names.sort(key=lambda name: not (first and name.endswith("." + first)))
    waiting, running, failed = list(names), {}, []
    at_once = max(1, min(12, os.cpu_count() or 1))
    started = time.monotonic()
    while waiting or running:
        while waiting and len(running) < at_once:
            name = waiting.pop(0)
            out = tempfile.TemporaryFile()
            running[name] = (subprocess.Popen([sys.executable, os.path.abspath(script), name], stdout=out,
                                              stderr=subprocess.STDOUT), out, time.monotonic())
        time.sleep(0.1)
        for name, (process, out, began) in list(running.items()):
            status = process.poll()
            if status is None:
                # Bounded like every run of the tool: a dozen runs to a test at most.
                if time.monotonic() - began < 12 * h.RUN_TIMEOUT:
                    continue
                process.kill()
                status = process.wait()
            del running[name]
            out.seek(0)
            sys.stderr.write(out.read().decode("utf-8", "replace"))
            out.close()
            print("%s: %s after %.0f s" % (name, "passed" if status == 0 else "FAILED (%d)" % status,
                                           time.monotonic() - started), file=sys.stderr, flush=True)
            if status != 0:
                failed.append(name)
    print("%d of %d tests failed%s" % (len(failed), len(names), ": " + ", ".join(failed) if failed else ""),
          file=sys.stderr)
    sys.exit(1 if failed else 0)
