"""Names what a wrong picture's difference is when it is one of the usual faults:
one colour only, channels swapped or missing, palette entries off, the picture shifted, scaled or
stretched, or a block of pixels, with how far each channel is off. Candidates are
tried on samples of the pixels, so that a large picture is named quickly."""
import dataclasses

import numpy as np

from . import picture, pixels, scaling

CHANNELS = ("red", "green", "blue")
# Differing pixels, and pixels of the whole picture, that each candidate is tried on.
SAMPLE = 4096
# Share of the sampled differing pixels a candidate must account for, and of the picture it must hold on.
EXPLAINS = 0.9
HOLDS = 0.9
# Pixels a shifted picture may have moved each way.
SHIFT_MOST = 8
# Factors a picture drawn at the wrong scale is commonly drawn at.
FACTORS = (2, 0.5, 3, 4, 1.5, 0.75, 1.25, 0.8, 1.6, 0.25)
# Share of a palette entry's pixels that differ when the entry itself is off.
ENTRY_WHOLE = 0.95
# A block: differing pixels that fill this share of their bounding box, no more than this share of the picture.
BLOCK_FILL = 0.8
BLOCK_MOST = 0.25
# Runs of palette entries named before the rest are only counted.
RUNS_NAMED = 6


@dataclasses.dataclass
class Expected:
    """The model as a picture was judged against it, the window's size: `picture` (8 bits a
    channel), `slack` (levels each pixel's channels may be off and still be right), `index` (for an
    8-bit mode the palette entry of each pixel, -1 where it blends several; else None), and the
    mode's own picture `own` (8 bits) with the rectangle `rect` of the window it was judged in."""
    picture: np.ndarray
    slack: np.ndarray
    index: np.ndarray
    own: np.ndarray
    rect: tuple


def _precision(mode_bits, screen_bits):
    # Levels of 8 bits that a channel's widening loses, at the coarser of mode and screen.
    return np.array([(1 << (8 - min(m, s, 8))) - 1 for m, s in zip(mode_bits, screen_bits)], dtype=np.int16)


def palette_index(levels):
    """The 3-3-2 palette entry of each pixel from the levels the entry sets."""
    red, green, blue = (levels[..., c].astype(np.int16) // step for c, step in enumerate(picture.PALETTE_STEPS))
    return (red << 5) | (green << 2) | blue


def unscaled(want, want_bits, screen_bits, bpp):
    """The Expected of a picture judged at the mode's own size against `want` (the model's
    channel values at the mode's precision, `want_bits`)."""
    own = pixels.to_8bit(want, want_bits)
    height, width = own.shape[:2]
    slack = np.broadcast_to(_precision(want_bits, screen_bits), own.shape)
    return Expected(own, slack, palette_index(want) if bpp == 8 else None, own, (0, 0, width, height))


def scaled(scale, kind, screen_bits, rect, bpp):
    """The Expected of a picture judged as `scale` (a scaling.Scaled of the window) drawn with the
    filter `kind` in `rect`: the nearest filter's picture, or the middle of what the linear one
    makes, with its span as slack."""
    want, bits = scale.want, scale.bits
    height, width = want.shape[:2]
    ix = np.clip(np.floor(scale.u), 0, width - 1).astype(np.intp)
    iy = np.clip(np.floor(scale.v), 0, height - 1).astype(np.intp)
    nearest = want[iy][:, ix]
    nearest[~scale.inside] = 0
    near = pixels.to_8bit(nearest, bits)
    precision = _precision(bits, screen_bits)
    index = palette_index(nearest) if bpp == 8 else None
    if kind == "nearest":
        return Expected(near, np.broadcast_to(precision, near.shape), index, pixels.to_8bit(want, bits), tuple(rect))
    bounds = scale.linear_bounds()
    low = np.stack([b[0] for b in bounds], axis=-1)
    high = np.stack([b[1] for b in bounds], axis=-1)
    middle = np.clip(np.rint((low + high) / 2), 0, 255).astype(np.uint8)
    slack = (np.ceil((high - low) / 2) + scaling.FILTER_SLACK + 1 + precision).astype(np.int16)
    if index is not None:
        # Only where the filter's blend is its nearest texel is a pixel one palette entry's colour.
        index = np.where((np.abs(low - near) < 1).all(axis=-1), index, -1)
    return Expected(middle, slack, index, pixels.to_8bit(want, bits), tuple(rect))


def _sample(mask, count):
    """(ys, xs) of up to `count` of the mask's pixels, spread evenly over them."""
    flat = np.flatnonzero(mask)
    if len(flat) > count:
        flat = flat[np.linspace(0, len(flat) - 1, count).astype(np.intp)]
    return np.divmod(flat, mask.shape[1])


def _signed(value):
    return "0" if value == 0 else "%+d" % value


def _largest(offsets):
    """Each channel's offset of the largest size, sign kept."""
    at = np.abs(offsets).argmax(axis=0)
    return [int(offsets[at[c], c]) for c in range(3)]


def difference_text(offsets):
    """Each channel's difference over some pixels (n x 3 levels): its one value, or its range and mean."""
    parts = []
    for name, column in zip("rgb", offsets.T):
        low, high = int(column.min()), int(column.max())
        if low == high:
            parts.append("%s %s" % (name, _signed(low)))
        else:
            parts.append("%s %s..%s (mean %s)" % (name, _signed(low), _signed(high), _signed(int(round(column.mean())))))
    return ", ".join(parts)


class _Probe:
    """One wrong picture and what each usual fault would make of its model."""

    def __init__(self, seen, shown, differ, expected):
        self.seen, self.shown, self.differ, self.expected = seen, shown, differ, expected
        self.height, self.width = differ.shape
        self.at_differ = _sample(differ, SAMPLE)
        self.at_shown = _sample(shown, SAMPLE)

    def offsets(self, mask):
        """Seen less expected at the mask's pixels, 0 where it is within the slack."""
        off = self.seen[mask].astype(np.int16) - self.expected.picture[mask]
        off[np.abs(off) <= self.expected.slack[mask]] = 0
        return off

    def _fits(self, at):
        """fits[c][k]: which pixels at `at` show in channel c the model's channel k (3: zero)."""
        seen = self.seen[at].astype(np.int16)
        want = self.expected.picture[at].astype(np.int16)
        slack = self.expected.slack[at]
        want = np.concatenate([want, np.zeros_like(want[:, :1])], axis=1)
        slack = np.concatenate([slack, np.zeros_like(slack[:, :1])], axis=1)
        return [[np.abs(seen[:, c] - want[:, k]) <= slack[:, c] + slack[:, k] for k in range(4)] for c in range(3)]

    def one_colour(self):
        """A window of one colour (nothing drawn, or only cleared), or nothing."""
        colour = self.seen[self.at_shown[0][0], self.at_shown[1][0]]
        if not (self.seen[self.at_shown] == colour).all() or not (self.seen[self.shown] == colour).all():
            return ""
        return "it shows only #%02x%02x%02x" % tuple(colour)

    def channels(self):
        """Channels that show another channel of the model, or zero; or nothing."""
        fits = self._fits(self.at_differ)
        # The channel itself first: a tie keeps it.
        source = [max([c] + [k for k in range(4) if k != c], key=lambda k: fits[c][k].mean()) for c in range(3)]
        if source == [0, 1, 2]:
            return ""

        def share(fits):
            return np.mean(fits[0][source[0]] & fits[1][source[1]] & fits[2][source[2]])
        if share(fits) < EXPLAINS or share(self._fits(self.at_shown)) < HOLDS:
            return ""
        parts, done = [], set()
        for c, k in enumerate(source):
            if k == c or c in done:
                continue
            if k < 3 and source[k] == c:
                parts.append("%s and %s swapped" % (CHANNELS[c], CHANNELS[k]))
                done.add(k)
            elif k == 3:
                parts.append("%s missing (zero)" % CHANNELS[c])
            else:
                parts.append("%s shows the model's %s" % (CHANNELS[c], CHANNELS[k]))
        return ", ".join(parts)

    def palette(self):
        """Palette entries whose every pixel shows one other colour, or nothing."""
        index = self.expected.index
        if index is None:
            return ""
        known = self.differ & (index >= 0)
        differing = int(known.sum())
        if differing < 0.5 * int(self.differ.sum()):
            return ""
        per_entry = np.bincount(index[self.shown & (index >= 0)], minlength=256)
        wrong = np.bincount(index[known], minlength=256)
        # One colour an entry: the spread of each entry's sampled pixels within their slack.
        at = _sample(known, 16 * SAMPLE)
        entries = index[at]
        order = np.argsort(entries, kind="stable")
        entries, seen = entries[order], self.seen[at][order].astype(np.int16)
        slack, offsets = self.expected.slack[at][order], self.offsets(at)[order]
        starts = np.flatnonzero(np.r_[True, entries[1:] != entries[:-1]])
        spread = np.maximum.reduceat(seen, starts) - np.minimum.reduceat(seen, starts)
        whole = ((spread <= np.maximum.reduceat(slack, starts)).all(axis=1)
                 & (wrong[entries[starts]] >= ENTRY_WHOLE * per_entry[entries[starts]]))
        off = entries[starts][whole]
        if wrong[off].sum() < EXPLAINS * differing:
            return ""
        return "%s off by %s%s" % (_entries_text(set(off.tolist()), per_entry == 0), "up to " if len(off) > 1 else "",
                                   ",".join(_signed(v) for v in _largest(offsets[starts][whole])))

    def shift(self):
        """The model moved by a few pixels, or nothing."""
        span = np.arange(-SHIFT_MOST, SHIFT_MOST + 1)
        moves = sorted(((dx, dy) for dy in span for dx in span if dx or dy), key=lambda m: abs(m[0]) + abs(m[1]))
        dx, dy = (np.array(v)[:, None] for v in zip(*moves))
        scores = self._moved_fits(self.at_differ, dx, dy)
        best = int(np.argmax(scores))
        if scores[best] < EXPLAINS or self._moved_fits(self.at_shown, dx[best], dy[best])[0] < HOLDS:
            return ""
        return "shifted by %d,%d" % moves[best]

    def _moved_fits(self, at, dx, dy):
        """For each move (columns dx, dy): the share of the pixels at `at` that the moved model
        has, of those it has a pixel for."""
        ys, xs = at[0][None, :] - dy, at[1][None, :] - dx
        inside = (ys >= 0) & (ys < self.height) & (xs >= 0) & (xs < self.width)
        ys, xs = np.clip(ys, 0, self.height - 1), np.clip(xs, 0, self.width - 1)
        fits = (np.abs(self.seen[at][None].astype(np.int16) - self.expected.picture[ys, xs])
                <= self.expected.slack[ys, xs]).all(axis=-1) & inside
        counted = inside.sum(axis=1)
        return np.where(counted >= 0.5 * len(at[0]), fits.sum(axis=1) / np.maximum(counted, 1), 0.0)

    def scale(self):
        """The mode's picture drawn into another rectangle of the window, or nothing."""
        own = self.expected.own
        height, width = own.shape[:2]
        rects = []
        lit = scaling.lit_rect(self.seen, self.shown)
        if lit is not None:
            rects.append(lit)
        for f in FACTORS:
            w, h = int(round(width * f)), int(round(height * f))
            rects += [(0, 0, w, h), ((self.width - w) // 2, (self.height - h) // 2, w, h)]
        rects = [r for r in dict.fromkeys(rects) if r != tuple(self.expected.rect) and r[2] > 0 and r[3] > 0]
        scores = [self._drawn_fits(self.at_differ, r) for r in rects]
        if not rects or max(scores) < EXPLAINS:
            return ""
        rect = rects[int(np.argmax(scores))]
        if self._drawn_fits(self.at_shown, rect) < HOLDS:
            return ""
        if scaling.placed(width, height, rect):
            return "scaled %sx to %dx%d at %d,%d" % ((scaling.factor_text(width, height, rect),) + rect[2:] + rect[:2])
        return "stretched to %dx%d at %d,%d (%sx across, %sx down)" % (
            rect[2:] + rect[:2] + tuple(("%.2f" % v).rstrip("0").rstrip(".") for v in (rect[2] / width,
                                                                                      rect[3] / height)))

    def _drawn_fits(self, at, rect):
        """The share of the pixels at `at` that lie between the four texels around them of the
        mode's picture drawn into `rect` (black around it): what either filter may make."""
        own = self.expected.own
        height, width = own.shape[:2]
        ys, xs = at

        def texels(coords, start, size, n):
            inside = (coords >= start) & (coords < start + size)
            low = np.clip(np.floor((coords - start + 0.5) * (n / size) - 0.5), 0, n - 1).astype(np.intp)
            return inside, low, np.minimum(low + 1, n - 1)
        in_x, x0, x1 = texels(xs, rect[0], rect[2], width)
        in_y, y0, y1 = texels(ys, rect[1], rect[3], height)
        four = np.stack([own[y0, x0], own[y0, x1], own[y1, x0], own[y1, x1]]).astype(np.int16)
        low, high = four.min(axis=0), four.max(axis=0)
        outside = ~(in_x & in_y)
        low[outside], high[outside] = 0, 0
        seen = self.seen[at].astype(np.int16)
        slack = self.expected.slack[at] + scaling.FILTER_SLACK
        return float(((seen >= low - slack) & (seen <= high + slack)).all(axis=-1).mean())

    def block(self):
        """A compact block of differing pixels, where it is and how it differs, or nothing."""
        rows, cols = np.flatnonzero(self.differ.any(axis=1)), np.flatnonzero(self.differ.any(axis=0))
        top, left = int(rows[0]), int(cols[0])
        box = (slice(top, int(rows[-1]) + 1), slice(left, int(cols[-1]) + 1))
        height, width = box[0].stop - top, box[1].stop - left
        inside = self.differ[box]
        if width * height > BLOCK_MOST * int(self.shown.sum()) or inside.sum() < BLOCK_FILL * self.shown[box].sum():
            return ""
        mask = np.zeros_like(self.differ)
        mask[box] = inside
        colours = self.seen[mask]
        shows = ": it shows #%02x%02x%02x" % tuple(colours[0]) if (colours == colours[0]).all() else ""
        where = "the pixel at %d,%d differs" % (left, top) if width * height == 1 else \
            "a block of %dx%d at %d,%d differs" % (width, height, left, top)
        return "%s%s (%s)" % (where, shows, difference_text(self.offsets(mask)))


def _entries_text(entries, absent):
    """Palette entries as runs (0x00-0x5f), a run going on over entries the picture does not use."""
    runs, start, last = [], None, None
    for k in range(256):
        if k in entries:
            start = k if start is None else start
            last = k
        elif start is not None and not absent[k]:
            runs.append((start, last))
            start = None
    if start is not None:
        runs.append((start, last))
    named = ", ".join("0x%02x" % a if a == b else "0x%02x%s0x%02x" % (a, ", " if b == a + 1 else "-", b)
                      for a, b in runs[:RUNS_NAMED])
    more = " and %d more runs" % (len(runs) - RUNS_NAMED) if len(runs) > RUNS_NAMED else ""
    if len(entries) == 1:
        return "palette entry " + named
    return "%d palette entries (%s%s)" % (len(entries), named, more)


# The usual faults, most particular first: a black window also lacks every channel, swapped
# channels also put every palette entry off.
FAULTS = (_Probe.one_colour, _Probe.channels, _Probe.palette, _Probe.shift, _Probe.scale, _Probe.block)


def explain(seen, shown, differ, expected):
    """What the difference between `seen` (the picture as shown, 8 bits) and the Expected is, in
    a few words, when one of the usual faults accounts for it; "" otherwise."""
    if not differ.any():
        return ""
    probe = _Probe(seen, shown, differ, expected)
    for fault in FAULTS:
        text = fault(probe)
        if text:
            return text
    return ""
