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
import tempfile
import time

import displays as d
import harness as h
import test_picture as tp

SCREEN = (1280, 1024)
# The blend's weights and the result are rounded to 8 bits on the way (in Mesa's llvmpipe that
# GLX on Xvfb uses): at most one step each, a little more than one in all. A 16 x 16 block painted
# over the picture, or a palette entry one 3-3-2 step off, is tens of steps off.
LINEAR_TOLERANCE = 2
# Screen pixels judged: every STRIDE-th in both directions, so a 16 x 16 block of the mode scaled
# by 1.25 or more holds at least 36 of them.
STRIDE = 3
X_TIMEOUT = 30
# Xvfb has only its built-in "fixed" font; twm places new windows itself only when told to.
TWMRC = """TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
RandomPlacement
NoGrabServer
"""


def wait_until(condition, timeout):
    """Whether `condition` came to hold within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


# ---------------------------------------------------------------- the screen

class Desktop(h.Xvfb):
    """A private Xvfb with `wm` ("openbox", "twm" or None) running on it."""

    def __init__(self, wm, size=SCREEN):
        super().__init__(*size)
        self.width, self.height = size
        self.wm = wm
        self.wm_proc = None
        self.home = None

    def x(self, argv):
        return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=X_TIMEOUT,
                              env=dict(os.environ, DISPLAY=self.display)).stdout.decode("latin-1")

    def __enter__(self):
        super().__enter__()
        if self.wm:
            # Its own home: a window manager writes its settings and session files there.
            self.home = tempfile.mkdtemp(prefix="talvorin-wm-")
            rc = os.path.join(self.home, "twmrc")
            with open(rc, "w") as f:
                f.write(TWMRC)
            argv = {"openbox": ["openbox", "--sm-disable"], "twm": ["twm", "-f", rc]}[self.wm]
            self.wm_proc = subprocess.Popen(argv, env=dict(os.environ, DISPLAY=self.display, HOME=self.home),
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, start_new_session=True)
            # An EWMH window manager names its check window on the root once it runs; twm has
            # its icon manager up by then.
            ready = {"openbox": lambda: "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]),
                     "twm": lambda: "TWM Icon Manager" in self.x(["xwininfo", "-root", "-tree"])}[self.wm]
            if not wait_until(ready, X_TIMEOUT):
                self.__exit__(None, None, None)
                raise AssertionError("%s did not take the screen within %d s" % (self.wm, X_TIMEOUT))
        return self

    def __exit__(self, *exc):
        if self.wm_proc is not None and self.wm_proc.poll() is None:
            self.wm_proc.terminate()
            try:
                self.wm_proc.wait(10)
            except subprocess.TimeoutExpired:
                self.wm_proc.kill()
                self.wm_proc.wait()
        if self.home:
            shutil.rmtree(self.home, True)
        super().__exit__(*exc)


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
