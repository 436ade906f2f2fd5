"""Full screen as the compatibility library shows it on a screen larger than the mode: it never
changes the display's resolution, it opens a window the desktop's size (SDL 2's "full screen
desktop") and draws the picture into it through SDL 2's renderer with a logical size, that is
scaled by the largest factor that fits, centred, black bars on the two other sides. The filter is
linear (SDL12COMPAT_SCALE_METHOD=nearest makes it nearest-neighbour).

Here: a private Xvfb with a window manager of Debian's (openbox honours full-screen windows, twm
does not), the tool's run on it grabbed whole during its final wait, the picture's rectangle found
on the screen, and the picture judged against the tests' own model scaled the same way:

- nearest: every screen pixel is the model's pixel under its centre, exactly;
- linear: every screen pixel is the bilinear blend of the four model pixels around its centre
  (texel centres at half-pixel offsets, the edges clamped), within LINEAR_TOLERANCE;

where the model leaves a pixel open (near the outlines and in the report text, but for the first
'P'), the blend takes any value there, so only what the model knows decides.

Every wait is bounded.
"""
import concurrent.futures
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import displays as d
import harness as h
import sdl12
import test_picture as tp

SCREEN = (1280, 1024)
# The blend's weights and the result are rounded to 8 bits on the way (in Mesa's llvmpipe that
# GLX on Xvfb uses): at most one step each, a little more than one in all. A 16 x 16 block painted
# over the picture, or a palette entry one 3-3-2 step off, is tens of steps off.
LINEAR_TOLERANCE = 2
# Screen pixels judged: every STRIDE-th in both directions, so a 16 x 16 block of the mode scaled
# by 1.25 or more holds at least 36 of them.
STRIDE = 3
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import desktop  # noqa: E402  (twm's desktop, whose window-manager handling openbox's takes up)

X_TIMEOUT = desktop.X_TIMEOUT


# ---------------------------------------------------------------- the screen

# Maps a window and waits until the window manager has put it in a frame of its own.
FRAMED = r"""
import sys, time
import Xlib.display
d = Xlib.display.Display(sys.argv[1])
root = d.screen().root
w = root.create_window(0, 0, 16, 16, 0, d.screen().root_depth)
w.map()
d.sync()
deadline = time.monotonic() + float(sys.argv[2])
while w.query_tree().parent == root:
    if time.monotonic() > deadline:
        sys.exit("the window manager framed no window within %s s" % sys.argv[2])
    time.sleep(0.05)
w.destroy()
d.sync()
"""


FRAMED_WITHIN = 90


class Openbox(desktop.Desktop):
    """A private Xvfb with openbox running on it; the window-manager process is kept where twm's
    is, so the same end stops it."""

    def __init__(self, size):
        super().__init__(False, *size)

    def __enter__(self):
        super().__enter__()
        # Its own home: it writes its settings and session files there.
        self.rc_dir = tempfile.mkdtemp(prefix="talvorin-openbox-")
        self.twm = subprocess.Popen(["openbox", "--sm-disable"],
                                    env=dict(os.environ, DISPLAY=self.display, HOME=self.rc_dir),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # An EWMH window manager names its check window on the root once it runs.
            self.wait_until("openbox started", lambda: b"window id" in self.x(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False))
            # It names that window before it handles a single map request, and then loads its theme's
            # fonts, which on a new system means fontconfig's caches: a window of ours, framed, shows it
            # manages windows before the tool maps one.
            subprocess.run([sys.executable, "-c", FRAMED, self.display, str(FRAMED_WITHIN)], check=True,
                           env=dict(os.environ, DISPLAY=self.display), stdout=subprocess.DEVNULL,
                           timeout=FRAMED_WITHIN + 10)
        except (AssertionError, subprocess.CalledProcessError, subprocess.TimeoutExpired):
            self.__exit__(None, None, None)
            raise
        return self


def Desktop(wm, size=SCREEN):
    """A private Xvfb of `size` with `wm` ("openbox", "twm" or None) running on it."""
    screen = Openbox(size) if wm == "openbox" else desktop.Desktop(wm == "twm", *size)
    screen.width, screen.height = size
    return screen


def require_tools(test, wm):
    for command in ("Xvfb", "xprop", "xwininfo") + ((wm,) if wm else ()):
        if shutil.which(command) is None:
            package = {"Xvfb": "xvfb", "xprop": "x11-utils", "xwininfo": "x11-utils"}.get(command, command)
            test.fail("%s is missing: install the Debian package %s" % (command, package))


class Shot:
    """A run of the tool on a desktop, and what the whole screen and its window showed during the
    final wait."""

    def __init__(self, result, screen, window):
        self.result = result
        self.screen = screen
        self.window = window  # (x, y, width, height) of the tool's window on the screen

    def describe(self):
        return "window %r on a %dx%d screen\n%s" % (self.window, self.screen.width, self.screen.height,
                                                   self.result.describe())


def run_on(desktop, args, env=None):
    """Run the tool on `desktop` and grab the whole screen while it waits for its final key, once
    the screen has held still (a window manager may resize the window after the last flip)."""
    def look(pid):
        with h.xserver.Connection(desktop.display) as c:
            previous = None
            deadline = time.monotonic() + X_TIMEOUT
            while True:
                window = c.find_window(pid=pid)
                shot = c.grab(0, 0, desktop.width, desktop.height)
                still = previous is not None and shot.data == previous.data
                if window is not None and still and any(shot.data) or time.monotonic() > deadline:
                    return shot, window.rect if window is not None else None
                previous = shot
                time.sleep(0.25)

    result, (shot, window) = h.run_with_capture(args, desktop, look=look, env=env)
    return Shot(result, shot, window)


class Part:
    """The part (x, y, width, height) of a grab, read as a grab of its own."""

    def __init__(self, grab, rect):
        self.grab = grab
        self.x, self.y, self.width, self.height = rect

    def pixel(self, a, b):
        if not (0 <= a < self.width and 0 <= b < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (a, b, self.width, self.height))
        return self.grab.pixel(self.x + a, self.y + b)


def side_by_side(function, cases):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(function, cases))


# ---------------------------------------------------------------- the model

class Model:
    """The picture of a mode as far as the tests know it: the gradient, the black outline points
    and the first 'P', in the colours the mode packs; None where they cannot tell (beside the
    outlines, in the report text)."""

    def __init__(self, w, hgt, bpp):
        self.w, self.h, self.bpp = w, hgt, bpp
        pic = tp.Picture(w, hgt, bpp, True, False)
        bits = d.channel_bits(bpp, 24, False)

        def colour(rgb):
            return d.packed(bpp, rgb, bits) if bpp == 8 else rgb

        self.pixels = [None] * (w * hgt)
        for y in range(hgt):
            for x in range(w):
                if not pic.in_text(x, y) and not pic.near_outline(x, y):
                    self.pixels[y * w + x] = colour(tp.gradient(w, hgt, x, y))
        for x, y in pic.black_points():
            self.pixels[y * w + x] = (0, 0, 0)
        for i, row in enumerate(tp.GLYPH_P):
            for j in range(8):
                x, y = tp.TEXT_X + j, pic.top + i
                if row & (0x80 >> j):
                    self.pixels[y * w + x] = colour((255, 255, 255))
                elif not pic.near_outline(x, y):
                    self.pixels[y * w + x] = colour(tp.gradient(w, hgt, x, y))

    def at(self, x, y):
        x = min(max(x, 0), self.w - 1)
        y = min(max(y, 0), self.h - 1)
        return self.pixels[y * self.w + x]


def letterbox(w, hgt, screen=SCREEN):
    """The rectangle (x, y, width, height) that SDL 2's logical size gives a w x hgt picture on the
    screen: the largest factor that fits, the other side cut to whole pixels, centred."""
    sw, sh = screen
    if abs(w / hgt - sw / sh) < 0.0001:
        return 0, 0, sw, sh
    if w / hgt > sw / sh:
        rh = int(math.floor(hgt * (sw / w)))
        return 0, (sh - rh) // 2, sw, rh
    rw = int(math.floor(w * (sh / hgt)))
    return (sw - rw) // 2, 0, rw, sh


def picture_rect(grab):
    """The rectangle of the screen that is not black, from a few rows and columns across it (an
    outline's black point can only shorten one of them)."""
    xs, ys = [], []
    for i in range(1, 16):
        y = grab.height * i // 16
        row = [x for x in range(grab.width) if any(grab.pixel(x, y))]
        if row:
            xs += [row[0], row[-1]]
        x = grab.width * i // 16
        column = [y for y in range(grab.height) if any(grab.pixel(x, y))]
        if column:
            ys += [column[0], column[-1]]
    if not xs or not ys:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def _nearest(model, rect, X, Y):
    x0, y0, rw, rh = rect
    want = model.at(int((X - x0 + 0.5) * model.w / rw), int((Y - y0 + 0.5) * model.h / rh))
    return (want, want) if want is not None else None


def _linear(model, rect, X, Y):
    """The interval each channel of the bilinear blend can take, from the model's known pixels."""
    x0, y0, rw, rh = rect
    u = (X - x0 + 0.5) * model.w / rw - 0.5
    v = (Y - y0 + 0.5) * model.h / rh - 0.5
    i, j = int(math.floor(u)), int(math.floor(v))
    fu, fv = u - i, v - j
    lo, hi = [0.0] * 3, [0.0] * 3
    known = False
    for dx, dy, weight in ((0, 0, (1 - fu) * (1 - fv)), (1, 0, fu * (1 - fv)), (0, 1, (1 - fu) * fv),
                           (1, 1, fu * fv)):
        if weight == 0:
            continue
        texel = model.at(i + dx, j + dy)
        for c in range(3):
            lo[c] += weight * (texel[c] if texel is not None else 0)
            hi[c] += weight * (texel[c] if texel is not None else 255)
        known = known or texel is not None
    if not known:
        return None
    return (tuple(math.floor(v) - LINEAR_TOLERANCE for v in lo), tuple(math.ceil(v) + LINEAR_TOLERANCE for v in hi))


def judge(grab, model, rect, method, stride=STRIDE):
    """Wrong screen pixels inside `rect` and in the bars around it, as (x, y, what was seen, what
    was allowed); the screen is 8 bits a channel."""
    expect = _nearest if method == "nearest" else _linear
    x0, y0, rw, rh = rect
    wrong = []
    for Y in range(y0, y0 + rh, stride):
        for X in range(x0, x0 + rw, stride):
            allowed = expect(model, rect, X, Y)
            if allowed is None:
                continue
            got = grab.pixel(X, Y)
            lo, hi = allowed
            if any(not (a <= g <= b) for g, a, b in zip(got, lo, hi)):
                wrong.append((X, Y, got, allowed))
    for Y in range(0, grab.height, stride * 3):
        for X in range(0, grab.width, stride * 3):
            if not (x0 <= X < x0 + rw and y0 <= Y < y0 + rh) and any(grab.pixel(X, Y)):
                wrong.append((X, Y, grab.pixel(X, Y), "black (outside the picture)"))
    return wrong


def describe_wrong(wrong, limit=12):
    return "%d wrong screen pixels, the first ones:\n%s" % (len(wrong), "\n".join(
        "(%d, %d): %r, allowed %r" % w for w in wrong[:limit]))


# ---------------------------------------------------------------- the test under openbox

# Paints a square of SHIM_SIZE pixels at (SHIM_X, SHIM_Y) before each presentation, or takes the blue
# of palette entry SHIM_ENTRY one 3-3-2 step down.
SPOILER = r"""
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL/SDL.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

int SDL_Flip(SDL_Surface *s) {
    int (*real)(SDL_Surface *) = (int (*)(SDL_Surface *))dlsym(RTLD_NEXT, "SDL_Flip");
    const char *size = getenv("SHIM_SIZE");
    int x = atoi(getenv("SHIM_X") ? getenv("SHIM_X") : "0"), y0 = atoi(getenv("SHIM_Y") ? getenv("SHIM_Y") : "0");
    int n = size ? atoi(size) : 0, y;
    if (s && s->pixels && s->w >= x + n && s->h >= y0 + n)
        for (y = y0; y < y0 + n; y++)
            memset((Uint8 *)s->pixels + y * s->pitch + x * s->format->BytesPerPixel, 0x5A,
                   n * s->format->BytesPerPixel);
    return real(s);
}

int SDL_SetColors(SDL_Surface *s, SDL_Color *c, int first, int n) {
    int (*real)(SDL_Surface *, SDL_Color *, int, int) =
        (int (*)(SDL_Surface *, SDL_Color *, int, int))dlsym(RTLD_NEXT, "SDL_SetColors");
    const char *entry = getenv("SHIM_ENTRY");
    SDL_Color changed[256];
    int i;
    for (i = 0; i < n && i < 256; i++) {
        changed[i] = c[i];
        if (entry && first + i == atoi(entry))
            changed[i].b = (Uint8)(changed[i].b - 84);
    }
    return real(s, changed, first, n);
}
"""


class OpenboxTest(unittest.TestCase):
    """Runs CASES (set in a subclass) side by side, each on its own screen under openbox, and
    judges each; the test files import this module, so this class itself runs nowhere."""

    CASES = ()

    def run_case(self, case):
        _, (w, hgt, bpp), env, spoil = case
        env = dict(env)
        if spoil:
            env.update(preloaded(self))
            if spoil[0] == "block":
                env.update(SHIM_X=str(spoil[1]), SHIM_Y=str(spoil[2]), SHIM_SIZE=str(spoil[3]))
            else:
                env.update(SHIM_ENTRY=str(spoil[1]))
        with Desktop("openbox") as desk:
            return run_on(desk, [str(w), str(hgt), str(bpp), "LFB"], env=env)

    def test_scaled_to_the_screen(self):
        require_tools(self, "openbox")
        self.assertTrue(sdl12.library().compat, repr(sdl12.library()))
        shots = side_by_side(self.run_case, self.CASES)
        models = {}
        for (name, (w, hgt, bpp), env, spoil), shot in zip(self.CASES, shots):
            with self.subTest(name):
                r = shot.result
                h.check_sanitizer(self, r)
                self.assertEqual(r.status, 1, r.describe())
                # The mode is what was asked: the display's resolution is not changed, the picture is scaled.
                self.assertIn("VESA videomode %dx%d/%d (0h) test: OK." % (w, hgt, bpp), r.stdout, r.describe())
                self.assertEqual(shot.window, (0, 0) + SCREEN, "the window does not cover the screen\n"
                                 + shot.describe())
                rect = letterbox(w, hgt)
                self.assertEqual(picture_rect(shot.screen), rect, "the picture is not where the largest "
                                 "factor that fits puts it\n" + shot.describe())
                model = models.get((w, hgt, bpp)) or models.setdefault((w, hgt, bpp), Model(w, hgt, bpp))
                method = env.get("SDL12COMPAT_SCALE_METHOD", "linear")
                wrong = judge(shot.screen, model, rect, method)
                if spoil is None:
                    if wrong:
                        self.fail(describe_wrong(wrong))
                    continue
                self.assertNotEqual(wrong, [], "the spoiled picture passed")
                x0, y0, rw, rh = rect
                if spoil[0] == "block":
                    # Found, and only where the square lies (a screen pixel's blend reaches one beyond).
                    _, bx, by, n = spoil
                    fx, fy = rw / w, rh / hgt
                    outside = [p for p in wrong if not (x0 + (bx - 1) * fx <= p[0] < x0 + (bx + n + 1) * fx
                                                        and y0 + (by - 1) * fy <= p[1] < y0 + (by + n + 1) * fy)]
                    if outside:
                        self.fail("wrong beyond the square: " + describe_wrong(outside))
                else:
                    # Found, and only where the gradient takes that entry.
                    outside = [p for p in wrong if spoil[1] not in entries_332(model, rect, p)]
                    if outside:
                        self.fail("wrong beyond the entry's pixels: " + describe_wrong(outside))


def entries_332(model, rect, point):
    """The 3-3-2 entries of the gradient that a screen pixel's blend takes in."""
    x0, y0, rw, rh = rect
    x = int((point[0] - x0 + 0.5) * model.w / rw)
    y = int((point[1] - y0 + 0.5) * model.h / rh)
    entries = set()
    for u in range(max(x - 1, 0), min(x + 2, model.w)):
        for v in range(max(y - 1, 0), min(y + 2, model.h)):
            r, g, b = tp.gradient(model.w, model.h, u, v)
            entries.add((r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6))
    return entries


def preloaded(test):
    """The environment that preloads the spoiler, built against SDL 1.2's headers."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sweep"))
    import sweeptest  # noqa: E402  (its shim builder)
    library = sweeptest.shim(test, SPOILER)
    env = {"LD_PRELOAD": library}
    if h.SANITIZE:
        env["ASAN_OPTIONS"] = "detect_leaks=0:exitcode=%d:verify_asan_link_order=0" % h.SANITIZER_STATUS
    return env
