#!/usr/bin/python3
"""The time that naming a wrong picture's fault takes, at a screen's size.

    tools/sweep-bench/bench_explain.py [--size 1920x1080] [--repeat 3]

Makes the model of a mode of that size (32 and 8 bits) and of 640x480 shown scaled
on it, spoils each in the usual ways and prints, for each, the fastest of the
repeats of building the model as judged and naming the fault, with the words found;
then the time that writing expected.png takes. A right picture is never explained.
The faults also serve the tests as their fixtures.
"""
import argparse
import os
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from talvorin_sweep import explain, picture, pixels, png, scaling  # noqa: E402


def shifted(rgb, dx, dy):
    """`rgb` moved right by dx and down by dy, black where nothing came in."""
    out = np.zeros_like(rgb)
    height, width = rgb.shape[:2]
    out[max(dy, 0):height + min(dy, 0), max(dx, 0):width + min(dx, 0)] = \
        rgb[max(-dy, 0):height - max(dy, 0), max(-dx, 0):width - max(dx, 0)]
    return out


def with_block(rgb, x, y, size=16, value=0x5A):
    out = rgb.copy()
    out[y:y + size, x:x + size] = value
    return out


def without(rgb, channel):
    out = rgb.copy()
    out[..., channel] = 0
    return out


def entries_off(rgb, entries, by):
    """The pixels of the 3-3-2 palette's `entries` shown off by `by` (levels a channel)."""
    out = rgb.copy()
    for k in entries:
        level = np.array([36 * (k >> 5), 36 * ((k >> 2) & 7), 84 * (k & 3)])
        out[(rgb == level).all(axis=-1)] = level + by
    return out


def noise(rgb):
    return np.random.default_rng(7).integers(0, 256, rgb.shape, dtype=np.uint8)


FAULTS = [("shifted by 3,0", lambda rgb: shifted(rgb, 3, 0)), ("red and blue swapped", lambda rgb: rgb[..., ::-1].copy()),
          ("green missing", lambda rgb: without(rgb, 1)),
          ("palette entries off", lambda rgb: entries_off(rgb, (0x29, 0x2a), (12, 0, 0))),
          ("a 16x16 block", lambda rgb: with_block(rgb, 600, 400)),
          ("a 540x540 block", lambda rgb: with_block(rgb, 0, 0, rgb.shape[0] // 2)),
          ("scaled 2x", lambda rgb: np.repeat(np.repeat(rgb, 2, 0), 2, 1)[:rgb.shape[0], :rgb.shape[1]]),
          ("noise", noise)]


def timed(repeat, make):
    best, text = None, None
    for _ in range(repeat):
        began = time.perf_counter()
        text = make()
        spent = time.perf_counter() - began
        best = spent if best is None else min(best, spent)
    return best, text


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    font = picture.load_font()
    shown = np.ones((height, width), dtype=bool)
    for bpp in (32, 8):
        want, bits = picture.expected(width, height, bpp, False, False, font)
        right = pixels.to_8bit(want, bits)
        for name, fault in FAULTS:
            if name == "palette entries off" and bpp != 8:
                continue
            seen = fault(right)
            differ = (seen != right).any(axis=-1)

            def name_it():
                return explain.explain(seen, shown, differ, explain.unscaled(want, bits, (8, 8, 8), bpp))
            spent, text = timed(args.repeat, name_it)
            print("%dx%dx%d %-22s %6.3f s  %s" % (width, height, bpp, name, spent, text or "(nothing named)"))
    want, bits = picture.expected(640, 480, 32, True, False, font)
    rect = scaling.fit(640, 480, width, height)
    scale = scaling.Scaled(want, bits, rect, (0, 0, width, height))
    right = explain.scaled(scale, "linear", (8, 8, 8), rect, 32).picture
    whole = pixels.to_8bit(*picture.expected(width, height, 32, False, False, font))
    for name, fault in [f for f in FAULTS if f[0] in ("shifted by 3,0", "red and blue swapped", "a 16x16 block")]:
        seen = fault(right)
        differ = (seen != right).any(axis=-1)

        def name_scaled():
            return explain.explain(seen, shown, differ, explain.scaled(scale, "linear", (8, 8, 8), rect, 32))
        spent, text = timed(args.repeat, name_scaled)
        print("640x480x32 scaled to %dx%d, %-14s %6.3f s  %s" % (width, height, name, spent, text or "(nothing named)"))
    with tempfile.TemporaryDirectory() as folder:
        for name, rgb in (("the %dx%d model" % (width, height), whole), ("640x480 scaled", right)):
            spent, _ = timed(args.repeat, lambda: png.write(os.path.join(folder, "expected.png"), rgb))
            print("expected.png of %s written in %.3f s" % (name, spent))


if __name__ == "__main__":
    main()
