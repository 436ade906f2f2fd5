#!/usr/bin/env python3
"""Full screen with the compatibility library under openbox, a window manager that honours
full-screen windows, on a 1280 x 1024 screen: the window covers the screen and holds the picture
scaled (640 x 480 by 2 and 800 x 600 by 1.6, to 1280 x 960 at 0,32), judged against the tests' own
model scaled the same way, linear as the library filters by default and nearest-neighbour as
SDL12COMPAT_SCALE_METHOD=nearest asks. A 16 x 16 block painted over the picture, and one palette
entry off by a step, are found where they are."""
import sys
import unittest

import displays as d
import harness as h
import scaled as s
import sdl12

LIBRARY_DIR, WHY_NOT = d.load_compat_library()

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

# name, mode, environment, what spoils the picture: None, or the square (x, y, size) in the mode's
# pixels, or the palette entry
CASES = [
    ("640 x 480 by 2, linear", (640, 480, 32), {}, None),
    ("640 x 480 by 2, nearest", (640, 480, 32), {"SDL12COMPAT_SCALE_METHOD": "nearest"}, None),
    ("800 x 600 by 1.6, linear", (800, 600, 32), {}, None),
    ("800 x 600 by 1.6, nearest", (800, 600, 32), {"SDL12COMPAT_SCALE_METHOD": "nearest"}, None),
    ("640 x 480 at 8 bits by 2, linear", (640, 480, 8), {}, None),
    ("a 16 x 16 block spoiled, by 1.6, linear", (800, 600, 32), {}, ("block", 200, 200, 16)),
    # Entry 3 is pure blue, the top rows of the gradient.
    ("a palette entry spoiled, by 2, linear", (640, 480, 8), {}, ("entry", 3)),
]


@unittest.skipUnless(LIBRARY_DIR is not None, "compatibility library unavailable: %s" % WHY_NOT)
class FullScreenOpenbox(unittest.TestCase):
    def run_case(self, case):
        _, (w, hgt, bpp), env, spoil = case
        env = dict(env)
        if spoil:
            env.update(preloaded(self))
            if spoil[0] == "block":
                env.update(SHIM_X=str(spoil[1]), SHIM_Y=str(spoil[2]), SHIM_SIZE=str(spoil[3]))
            else:
                env.update(SHIM_ENTRY=str(spoil[1]))
        with s.Desktop("openbox") as desk:
            return s.run_on(desk, [str(w), str(hgt), str(bpp), "LFB"], env=env)

    def test_scaled_to_the_screen(self):
        s.require_tools(self, "openbox")
        self.assertTrue(sdl12.library().compat, repr(sdl12.library()))
        shots = s.side_by_side(self.run_case, CASES)
        models = {}
        for (name, (w, hgt, bpp), env, spoil), shot in zip(CASES, shots):
            with self.subTest(name):
                r = shot.result
                h.check_sanitizer(self, r)
                self.assertEqual(r.status, 1, r.describe())
                # The mode is what was asked: the display's resolution is not changed, the picture is scaled.
                self.assertIn("VESA videomode %dx%d/%d (0h) test: OK." % (w, hgt, bpp), r.stdout, r.describe())
                self.assertEqual(shot.window, (0, 0) + s.SCREEN, "the window does not cover the screen\n"
                                 + shot.describe())
                rect = s.letterbox(w, hgt)
                self.assertEqual(s.picture_rect(shot.screen), rect, "the picture is not where the largest "
                                 "factor that fits puts it\n" + shot.describe())
                model = models.get((w, hgt, bpp)) or models.setdefault((w, hgt, bpp), s.Model(w, hgt, bpp))
                method = env.get("SDL12COMPAT_SCALE_METHOD", "linear")
                wrong = s.judge(shot.screen, model, rect, method)
                if spoil is None:
                    if wrong:
                        self.fail(s.describe_wrong(wrong))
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
                        self.fail("wrong beyond the square: " + s.describe_wrong(outside))
                else:
                    # Found, and only where the gradient takes that entry.
                    outside = [p for p in wrong if spoil[1] not in entries_332(model, rect, p)]
                    if outside:
                        self.fail("wrong beyond the entry's pixels: " + s.describe_wrong(outside))


def entries_332(model, rect, point):
    """The 3-3-2 entries of the gradient that a screen pixel's blend takes in."""
    x0, y0, rw, rh = rect
    x = int((point[0] - x0 + 0.5) * model.w / rw)
    y = int((point[1] - y0 + 0.5) * model.h / rh)
    entries = set()
    for u in range(max(x - 1, 0), min(x + 2, model.w)):
        for v in range(max(y - 1, 0), min(y + 2, model.h)):
            r, g, b = s.tp.gradient(model.w, model.h, u, v)
            entries.add((r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6))
    return entries


def preloaded(test):
    """The environment that preloads the spoiler (built once against SDL 1.2's headers)."""
    sys.path.insert(0, s.os.path.join(s.os.path.dirname(s.os.path.abspath(__file__)), "..", "sweep"))
    import sweeptest  # noqa: E402  (its shim builder)
    library = sweeptest.shim(test, SPOILER)
    env = {"LD_PRELOAD": library}
    if h.SANITIZE:
        env["ASAN_OPTIONS"] = "detect_leaks=0:exitcode=%d:verify_asan_link_order=0" % h.SANITIZER_STATUS
    return env


if __name__ == "__main__":
    h.main()
