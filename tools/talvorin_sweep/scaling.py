"""A full-screen mode shown scaled: the SDL 1.2 compatibility library keeps the
display's resolution, covers the screen with its window and draws the mode's
picture into it through SDL 2's renderer with a logical size: scaled by one
factor to fill the screen's width or height, centred on the other, black
around it, filtered linearly (nearest-neighbour with SDL12COMPAT_SCALE_METHOD=
nearest). Here: where that puts the picture, the model so scaled with either
filter, and where the picture is on what the screen shows."""
import numpy as np

from . import pixels

# Levels (of 255) the linear filter may put a pixel beyond the exact weighted mean of its four
# texels: its weights are fixed-point fractions (7 bits in SDL's own, 8 in Mesa's) and its result
# is rounded to the texture's 8 bits, together less than one level; one more for any other renderer.
FILTER_SLACK = 2
# A texel boundary this close to a pixel's centre may fall either way in the renderer's arithmetic.
TIE = 1e-4
# The library's default first.
FILTERS = ("linear", "nearest")


def fit(width, height, out_width, out_height):
    """(x, y, w, h) of a width x height picture in an output of out_width x out_height, as SDL 2
    places a renderer's logical size: the factor that fills one side, the other side cut to whole
    pixels and centred. Its arithmetic is single-precision, as SDL's."""
    f32 = np.float32
    want, real = f32(width) / f32(height), f32(out_width) / f32(out_height)
    if abs(want - real) < f32(0.0001):
        return 0, 0, out_width, out_height
    if want > real:
        h = int(np.floor(f32(height) * (f32(out_width) / f32(width))))
        return 0, (out_height - h) // 2, out_width, h
    w = int(np.floor(f32(width) * (f32(out_height) / f32(height))))
    return (out_width - w) // 2, 0, w, out_height


def factor_text(width, height, rect):
    """The factor of a picture scaled into `rect`, as a user reads it: 2, 1.6, 1.25, 0.8."""
    factor = max(rect[2] / width, rect[3] / height)
    return ("%.2f" % factor).rstrip("0").rstrip(".")


def placed(width, height, rect):
    """Whether `rect` holds a width x height picture scaled by one factor, as a renderer fits it."""
    factor = max(rect[2] / width, rect[3] / height)
    return factor > 0 and abs(rect[2] - width * factor) < 1 and abs(rect[3] - height * factor) < 1


def lit_rect(values, shown):
    """(x, y, w, h) of the pixels that are not black among those shown, or None."""
    lit = values.any(axis=-1) & shown
    rows, cols = np.flatnonzero(lit.any(axis=1)), np.flatnonzero(lit.any(axis=0))
    if not len(rows):
        return None
    return int(cols[0]), int(rows[0]), int(cols[-1] - cols[0] + 1), int(rows[-1] - rows[0] + 1)


def _centres(first, count, start, size, texels):
    """For the output pixels first..first+count-1 along one axis: which lie in the picture's
    span start..start+size-1, and the texel coordinate of each one's centre."""
    at = np.arange(first, first + count) - start
    inside = (at >= 0) & (at < size)
    return inside, (at + 0.5) * (texels / size)


class Scaled:
    """The mode's picture (channel values `want` of `bits`) scaled into `rect` of an output, black
    around it, for the output's part `area` (x, y, w, h): what each filter makes of it."""

    def __init__(self, want, bits, rect, area):
        self.want, self.bits = want, tuple(bits)
        height, width = want.shape[:2]
        x, y, w, h = area
        self.inside_x, self.u = _centres(x, w, rect[0], rect[2], width)
        self.inside_y, self.v = _centres(y, h, rect[1], rect[3], height)
        self.inside = self.inside_y[:, None] & self.inside_x[None, :]

    def nearest_options(self):
        """Every picture the nearest filter may make: one, or more where a texel boundary ties."""
        height, width = self.want.shape[:2]

        def picks(coords, n):
            return [np.clip(np.floor(coords + d), 0, n - 1).astype(np.intp) for d in (-TIE, TIE)]
        xs, ys = picks(self.u, width), picks(self.v, height)
        options, seen = [], set()
        for ix in xs:
            for iy in ys:
                key = (ix.tobytes(), iy.tobytes())
                if key not in seen:
                    seen.add(key)
                    out = self.want[iy][:, ix]
                    out[~self.inside] = 0
                    options.append(out)
        return options

    def _linear(self, plane):
        """The bilinear mean of one channel plane (float), edge texels repeated beyond the picture."""
        height, width = plane.shape

        def weights(coords, n):
            at = np.clip(coords - 0.5, 0, n - 1)
            low = np.floor(at).astype(np.intp)
            return low, np.minimum(low + 1, n - 1), (at - low).astype(np.float32)
        x0, x1, fx = weights(self.u, width)
        y0, y1, fy = weights(self.v, height)
        top, bottom = plane[y0], plane[y1]
        top = top[:, x0] * (1 - fx) + top[:, x1] * fx
        bottom = bottom[:, x0] * (1 - fx) + bottom[:, x1] * fx
        return top * (1 - fy)[:, None] + bottom * fy[:, None]

    def differ(self, got, got_bits, shown, kind):
        """Mask of the shown pixels that the filter `kind` cannot have made of the picture."""
        if kind == "nearest":
            # A pixel is right when any of the pictures the filter may make has it.
            out = None
            for option in self.nearest_options():
                mask = pixels.compare(got, got_bits, option, self.bits, shown)
                out = mask if out is None else out & mask
            return out
        differ = np.zeros(got.shape[:2], dtype=bool)
        for c, (low, high) in enumerate(self.linear_bounds()):
            # A screen level stands for the 8-bit values that round or cut to it.
            top = float((1 << got_bits[c]) - 1)
            seen = got[..., c].astype(np.float32) * (255.0 / top)
            step = 255.0 / top if got_bits[c] < 8 else 0.0
            differ |= (seen + step < low - FILTER_SLACK) | (seen - step > high + FILTER_SLACK)
        return differ & shown

    def linear_bounds(self):
        """(lowest, highest) 8-bit levels of each channel that the linear filter makes, before its
        rounding: the texture holds each channel widened to 8 bits in a way of the library's
        choosing, any value whose top bits are the mode's."""
        out = []
        for c, b in enumerate(self.bits):
            plane = self.want[..., c].astype(np.float32) * (1 << (8 - b))
            low = self._linear(plane)
            high = self._linear(plane + ((1 << (8 - b)) - 1)) if b < 8 else low.copy()
            low[~self.inside] = 0
            high[~self.inside] = 0
            out.append((low, high))
        return out

    def best(self, got, got_bits, shown):
        """(filter, mask) of the filter whose picture differs from `got` in fewest pixels."""
        found = None
        for kind in FILTERS:
            mask = self.differ(got, got_bits, shown, kind)
            count = int(mask.sum())
            if found is None or count < found[2]:
                found = (kind, mask, count)
            if count == 0:
                break
        return found[:2]


def _grid(height, width, samples, shown):
    # The centres of a grid's cells: clear of the picture's edges, where its lines run.
    ys = ((np.arange(samples) + 0.5) * height / samples).astype(int)
    xs = ((np.arange(samples) + 0.5) * width / samples).astype(int)
    points = np.array([(y, x) for y in ys for x in xs if shown[y, x]], dtype=np.intp).reshape(-1, 2)
    return points[:, 0], points[:, 1]


# How far (of 255) beyond what either filter makes a grid pixel may be and still match: a step
# of a 5-bit screen, and some.
LOOSE = 12
# A quarter of a grid may fall on the lines and letters that the two filters draw apart.
MATCHING = 0.75


def cut_offset(want, bits, got, got_bits, shown, screen):
    """(x, y) of the part of the screen-sized picture (the mode's picture fitted to `screen` as the
    library scales it) that a window of the mode's own size shows, or None when it shows none.
    Places are found by a coarse grid of pixels matched everywhere, narrowed by a fine one, and the
    best is judged whole."""
    height, width = got.shape[:2]
    places_x, places_y = screen[0] - width + 1, screen[1] - height + 1
    if places_x < 1 or places_y < 1 or (places_x, places_y) == (1, 1):
        return None
    rect = fit(want.shape[1], want.shape[0], *screen)
    whole = Scaled(want, bits, rect, (0, 0) + tuple(screen))
    # Each pixel of the screen-sized picture between what the two filters make of it.
    nearest = pixels.to_8bit(whole.nearest_options()[0], bits).astype(np.int16)
    bounds = whole.linear_bounds()
    low = np.minimum(nearest, np.stack([np.floor(b[0]) for b in bounds], axis=-1).astype(np.int16)) - LOOSE
    high = np.maximum(nearest, np.stack([np.ceil(b[1]) for b in bounds], axis=-1).astype(np.int16)) + LOOSE
    seen = pixels.to_8bit(got, got_bits).astype(np.int16)

    ys, xs = _grid(height, width, 4, shown)
    if not len(ys):
        return None
    votes = np.zeros((places_y, places_x), dtype=np.int32)
    for y, x in zip(ys, xs):
        at = (slice(y, y + places_y), slice(x, x + places_x))
        votes += ((low[at] <= seen[y, x]) & (seen[y, x] <= high[at])).all(axis=-1)
    oy, ox = np.nonzero(votes >= MATCHING * len(ys))
    ys, xs = _grid(height, width, 12, shown)
    at = (oy[:, None] + ys, ox[:, None] + xs)
    # How far beyond the two filters' span each grid pixel is, at each place.
    beyond = np.maximum(np.maximum(low[at] - seen[ys, xs], seen[ys, xs] - high[at]).max(axis=-1), 0)
    keep = (beyond == 0).sum(axis=1) >= MATCHING * len(ys)
    # A place a pixel or two beside the right one matches the grid nearly as well: least error first.
    error = beyond.sum(axis=1)
    for i in np.flatnonzero(keep)[np.argsort(error[keep], kind="stable")][:4]:
        part = Scaled(want, bits, rect, (int(ox[i]), int(oy[i]), width, height))
        if int(part.best(got, got_bits, shown)[1].sum()) <= 0.01 * int(shown.sum()):
            return int(ox[i]), int(oy[i])
    return None
