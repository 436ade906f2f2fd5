"""Which SDL 1.2 the built tool really loads, and the facts about that library the sweep's
tests expect, each measured from the library itself rather than copied in.

Two libraries answer to the name libSDL-1.2.so.0: the classic SDL 1.2 (1.2.15) and the
compatibility library over SDL 2 (Debian 13's 1.2.68, Debian 12's 1.2.60). The library is told
from a run of the tool as the sweep's report tells it (tests/e2e/sdl12.py reads the process's
mappings with tools/talvorin_sweep/environment.py); the facts come from a child that loads that very
file with ctypes on a private Xvfb, asking it for what the tool asks.

    over_sdl2(path)                whether the file at `path` is the compatibility library
    loaded()                       Library: path, version, compatibility
    loaded().refuses(bpp)          whether a window of `bpp` bits is refused (status 4 for the tool)
    loaded().full_screen(larger)   what full screen smaller (larger) than the screen shows there
                                   without a window manager: UNSCALED, SCALED (the window covers
                                   the screen, the picture scaled), CUT (a window of the mode's
                                   size that holds part of a larger picture) or REFUSED
    loaded().full_screen_result(mode, screen)   the sweep's result word for such a mode
    window_result(mode), result_on(mode, screen), exit_status(results): what a sweep's tests expect
"""
import os
import select
import subprocess
import sys
import time

from sweeptest import h

import sdl12  # noqa: E402  (tests/e2e, on the path through sweeptest)
from talvorin_sweep import check, xserver  # noqa: E402

WAIT = 30 * h.SLOW
DEPTHS = (8, 15, 16, 24, 32)
UNSCALED, SCALED, CUT, REFUSED = "unscaled", "scaled", "cut", "refused"

# The surface flags of the tool's windowed modes (the palette flag below 9 bits), full screen adding
# SDL_FULLSCREEN; the video subsystem alone, as the tool starts it.
_CHILD = r"""
import ctypes, sys
HWSURFACE, DOUBLEBUF, HWPALETTE, FULLSCREEN = 0x1, 0x40000000, 0x20000000, 0x80000000
class Rect(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int16), ("y", ctypes.c_int16), ("w", ctypes.c_uint16), ("h", ctypes.c_uint16)]
lib = ctypes.CDLL(sys.argv[1])
lib.SDL_SetVideoMode.restype = ctypes.c_void_p
lib.SDL_GetError.restype = ctypes.c_char_p
lib.SDL_MapRGB.restype = ctypes.c_uint32
if lib.SDL_Init(0x20) < 0:
    sys.exit("SDL_Init: " + lib.SDL_GetError().decode("latin-1"))
if sys.argv[2] == "depths":
    for bpp in [int(v) for v in sys.argv[3:]]:
        flags = HWSURFACE | DOUBLEBUF | (HWPALETTE if bpp < 9 else 0)
        print(bpp, "granted" if lib.SDL_SetVideoMode(64, 48, bpp, flags) else "refused", flush=True)
    sys.exit(0)
# Full screen: black with two white 4x4 blocks, one in the top left corner, one in the middle.
w, h = int(sys.argv[3]), int(sys.argv[4])
screen = lib.SDL_SetVideoMode(w, h, 32, HWSURFACE | DOUBLEBUF | FULLSCREEN)
if not screen:
    print("refused", flush=True)
    sys.exit(0)
class Surface(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint32), ("format", ctypes.c_void_p)]
white = lib.SDL_MapRGB(ctypes.c_void_p(Surface.from_address(screen).format), 255, 255, 255)
lib.SDL_FillRect(ctypes.c_void_p(screen), None, 0)
for x, y in ((0, 0), (w // 2, h // 2)):
    lib.SDL_FillRect(ctypes.c_void_p(screen), ctypes.byref(Rect(x, y, 4, 4)), white)
# The layer over SDL 2 may present a frame late; a few more make sure one is shown.
for _ in range(10):
    lib.SDL_PumpEvents()
    lib.SDL_Flip(ctypes.c_void_p(screen))
    lib.SDL_Delay(20)
print("shown", flush=True)
sys.stdin.readline()
"""


def over_sdl2(path):
    """Whether the library file at `path` is the layer over SDL 2: it names SDL 2's library, which
    it opens as it starts; the classic library names none."""
    with open(path, "rb") as f:
        return b"libSDL2-2.0.so.0" in f.read()


class Library:
    def __init__(self, path, version, compatibility):
        self.path, self.version, self.compatibility = path, version, compatibility
        self._refused = {}
        self._full_screen = {}

    def __repr__(self):
        return "<SDL %s at %s, %s>" % (self.version, self.path,
                                       "over SDL 2" if self.compatibility else "the classic library")

    def _child(self, display, args):
        env = dict(os.environ, DISPLAY=display)
        env.pop("SDL_VIDEODRIVER", None)
        return subprocess.Popen([sys.executable, "-c", _CHILD, self.path] + args, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)

    def refused_depths(self, screen_depth=24):
        """The depths of DEPTHS a window of the tool's flags is refused on a screen of `screen_depth`."""
        if screen_depth not in self._refused:
            with h.Xvfb(640, 480, screen_depth) as x:
                child = self._child(x.display, ["depths"] + [str(b) for b in DEPTHS])
                try:
                    out, err = child.communicate(timeout=WAIT)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.communicate()
                    raise AssertionError("%r did not answer for its depths within %d s" % (self, WAIT))
            answers = dict(line.split() for line in out.split("\n") if line.strip())
            if sorted(int(b) for b in answers) != sorted(DEPTHS):
                raise AssertionError("%r told %r about its depths: %s" % (self, answers, err.strip()[-300:]))
            self._refused[screen_depth] = frozenset(int(b) for b, word in answers.items() if word == "refused")
        return self._refused[screen_depth]

    def refuses(self, bpp, screen_depth=24):
        return bpp in self.refused_depths(screen_depth)

    def full_screen(self, larger=False, display=None):
        """What full screen shows without a window manager for a mode smaller than the screen
        (or, `larger`, wider than it): the picture as drawn (UNSCALED: its two white blocks, 32
        pixels, on the screen), a window covering the screen with the picture grown (SCALED), a
        window of the mode's size that does not hold the picture as drawn (CUT), or REFUSED.
        Measured on a small private Xvfb, or on `display` (a server that can change its
        resolution may show what Xvfb cannot)."""
        key = (larger, display)
        if key not in self._full_screen:
            if display:
                self._full_screen[key] = self._show_full_screen(display, larger)
            else:
                with h.Xvfb(128, 96, 24) as x:
                    self._full_screen[key] = self._show_full_screen(x.display, larger)
        return self._full_screen[key]

    def _show_full_screen(self, display, larger):
        with xserver.Connection(display) as conn:
            screen = conn.screen_size()
        mode = (screen[0] + 64, 48) if larger else (64, 48)
        child = self._child(display, ["full"] + [str(v) for v in mode])
        try:
            ready = _line(child.stdout, WAIT)
            if ready == "refused\n":
                return REFUSED
            if ready != "shown\n":
                raise AssertionError("%r showed no full screen %dx%d: %s" % (
                    self, mode[0], mode[1], ready or child.stderr.read()[-300:]))
            white = self._white_when_steady(display, screen)
            with xserver.Connection(display) as conn:
                window = conn.find_window(pid=child.pid)
        finally:
            child.kill()
            child.communicate()
        size = tuple(window.rect[2:]) if window else None
        if len(white) == 32:
            return UNSCALED
        if size == tuple(screen) and len(white) > 32:
            return SCALED
        if size == mode:
            return CUT
        raise AssertionError("%r shows full screen %r on %r as neither: %d white pixels, window %r"
                             % (self, mode, screen, len(white), window))

    def full_screen_result(self, mode, screen, shown="right", display=None):
        """The sweep's result for full screen of `mode` (width, height) on a `screen` of that size
        with no window manager: `shown` where the library shows the picture as drawn (always at
        the screen's own size), else what the sweep says of what the screen shows: `scaled` for
        a scaled picture, `wrong` (its reason naming the window manager it needs) for a cut of
        one (`unjudged` where the screen shows too little of its window), `refused`."""
        if tuple(mode) == tuple(screen):
            return shown
        fact = self.full_screen(mode[0] > screen[0] or mode[1] > screen[1], display)
        on_screen = min(mode[0], screen[0]) * min(mode[1], screen[1]) / (mode[0] * mode[1])
        if fact == CUT and on_screen < check.VISIBLE_ENOUGH:
            # A window of the mode's size mostly beyond the screen: too little of it to judge.
            return "unjudged"
        return {UNSCALED: shown, SCALED: "scaled", CUT: "wrong", REFUSED: "refused"}[fact]

    @staticmethod
    def _white_when_steady(display, screen):
        """The white pixels of the screen once two grabs a moment apart agree (bounded)."""
        seen = None
        deadline = time.monotonic() + 5 * h.SLOW
        while True:
            with xserver.Connection(display) as conn:
                grab = conn.grab(0, 0, screen[0], screen[1])
            white = [(px, py) for py in range(screen[1]) for px in range(screen[0])
                     if min(grab.rgb8(px, py)) >= 128]
            if white == seen or time.monotonic() > deadline:
                return white
            seen = white
            time.sleep(0.1)


def _line(stream, wait):
    """The next line of `stream`, or "" when none comes within `wait` seconds."""
    if not select.select([stream], [], [], wait)[0]:
        return ""
    return stream.readline()


_loaded = {}


def loaded():
    """The SDL 1.2 the tool maps with this process's environment (the end-to-end tests' reading of
    a run, tests/e2e/sdl12.py), with the facts above."""
    found = sdl12.library()
    if found.path not in _loaded:
        _loaded[found.path] = Library(found.path, found.version_text(), found.compat)
    return _loaded[found.path]


def window_result(mode, screen_depth=24, granted="right"):
    """The result of a window of `mode` ("WxHxBPP", ":LFB" after it or not) with the library the
    tool loads: refused where that library refuses the depth on such a screen (the layer over
    SDL 2 has no 15-bit surfaces, and no window on an 8-bit screen), else `granted`."""
    bpp = int(mode.split(":")[0].split("x")[2])
    return "refused" if loaded().refuses(bpp, screen_depth) else granted


def result_on(mode, screen):
    """The result of `mode` on a private or bare 24-bit screen of `screen` (width, height), with
    no window manager, for the library the tool loads."""
    if not mode.endswith(":LFB"):
        return window_result(mode)
    w, hgt = (int(v) for v in mode.split("x")[:2])
    return window_result(mode, granted=loaded().full_screen_result((w, hgt), screen))


def exit_status(results):
    """The sweep's status for modes of these results: 0 when each is right, refused or scaled, 3
    when the others are only unjudged."""
    rest = set(results) - {"right", "refused", "scaled"}
    return 0 if not rest else 3 if rest == {"unjudged"} else 1
