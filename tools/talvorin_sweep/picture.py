"""The test picture as a mode should show it, built from the drawing rules
alone: gradient, centre cross, ellipse series and the report text in the
8 x 16 font, the refresh-rate row with the text the run's log holds. Colours
are kept at the mode's own channel precision: the 8-bit levels of the 3-3-2
palette for 8 bits, 5-5-5, 5-6-5 and 8-8-8 for the others, which is what a
screen of that precision or finer can show of them.
"""
import os
import re

import numpy as np

FONT_HEIGHT = 16
TEXT_COLUMN = 20
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
# Channel bits that each depth keeps of a colour; 8 bits show the palette's 8-bit levels.
CHANNEL_BITS = {8: (8, 8, 8), 15: (5, 5, 5), 16: (5, 6, 5), 24: (8, 8, 8), 32: (8, 8, 8)}
BYTES_PER_PIXEL = {8: 1, 15: 2, 16: 2, 24: 3, 32: 4}
# The palette's steps for the 3-bit red and green and the 2-bit blue of an 8-bit pixel.
PALETTE_STEPS = (36, 36, 84)

_HERE = os.path.dirname(os.path.abspath(__file__))
# The committed font table in a checkout, or the copy installed beside these files.
FONT_PLACES = (os.path.join(_HERE, "..", "..", "src", "draw", "font_8x16.cpp"),
               os.path.join(_HERE, "font_8x16.cpp"))


def load_font(path=None):
    """The 256 glyphs of 16 row bytes each, read from the C++ table as data."""
    for candidate in ([path] if path else FONT_PLACES):
        if candidate and os.path.isfile(candidate):
            with open(candidate) as f:
                text = f.read()
            body = text[text.index("{") + 1:text.rindex("}")]
            body = re.sub(r"//[^\n]*", "", body)
            values = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{2})\b", body)]
            if len(values) != 256 * FONT_HEIGHT:
                raise ValueError("%s holds %d glyph bytes, not %d" % (candidate, len(values), 256 * 16))
            return bytes(values)
    raise FileNotFoundError("no 8 x 16 font table found in %s" % ", ".join(FONT_PLACES))


def gradient(width, height):
    """Red, green and blue planes (8 bits) of the gradient over every pixel."""
    # (W - 1 - x) * 256 * gy stays below 65535 * 256 * 255 < 2^32: unsigned 32 bits hold every term.
    y = np.arange(height, dtype=np.uint32)[:, None]
    x = np.arange(width, dtype=np.uint32)[None, :]
    gy = (y * 256) // height
    red = (((width - 1 - x) * 256 * gy) // width) >> 8
    green = (((x * 256) // width) * gy) >> 8
    blue = np.broadcast_to(((height - 1 - y) * 256) // height, (height, width))
    return np.stack([np.broadcast_to(red, (height, width)), np.broadcast_to(green, (height, width)), blue],
                    axis=-1).astype(np.uint8)


def line_points(x1, y1, x2, y2):
    """Bresenham's line, both ends included, from the end with the smaller major coordinate."""
    # A y-major line is the x-major one with the axes exchanged; ties are x-major.
    steep = abs(y2 - y1) > abs(x2 - x1)
    if steep:
        x1, y1, x2, y2 = y1, x1, y2, x2
    if x2 < x1:
        x1, y1, x2, y2 = x2, y2, x1, y1
    dx, dy = x2 - x1, abs(y2 - y1)
    step = -1 if y1 > y2 else 1
    e, x, y = 2 * dy - dx, x1, y1
    points = []
    while x <= x2:
        points.append((y, x) if steep else (x, y))
        x += 1
        if e >= 0:
            y += step
            e += 2 * dy - 2 * dx
        else:
            e += 2 * dy
    return points


def _trunc_div(a, b):
    # C division: the quotient is truncated towards zero.
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def ellipse_quadrant(rx, ry):
    """First-quadrant points of the two-region midpoint ellipse, in the order computed."""
    a2, b2 = rx * rx, ry * ry
    x, y, px, py = 0, ry, 0, 2 * a2 * ry
    p = b2 - a2 * ry + a2 // 4
    points = []
    while px < py:
        points.append((x, y))
        if p >= 0:
            y -= 1
            py -= 2 * a2
            p -= py
        x += 1
        px += 2 * b2
        p += b2 + px
    p += _trunc_div(_trunc_div(3 * (a2 - b2), 2) - (px + py), 2)
    q = 3 * a2 - py
    while y >= 0:
        points.append((x, y))
        if p <= 0:
            x += 1
            px += 2 * b2
            p += px
        p += q
        y -= 1
        q += 2 * a2
    return points


def ellipse_points(cx, cy, rx, ry):
    points = []
    for x, y in ellipse_quadrant(rx, ry):
        points += [(cx + x, cy + y), (cx - x, cy + y), (cx + x, cy - y), (cx - x, cy - y)]
    return points


def _radius(v, aspect):
    return int(float(v) * float(aspect) + 0.5)


def _series(limit, step):
    # A step of 0 (heights below 20) would never advance: the series is its first ellipse only.
    if limit <= 0:
        return []
    return list(range(0, limit, step)) if step > 0 else [0]


def outline_points(width, height):
    """Every point of the cross and the ellipses, clipped to the screen."""
    aspect = np.float32(width / height * 0.75)
    points = line_points(0, height // 2, width - 1, height // 2)
    points += line_points(width // 2, 0, width // 2, height - 1)
    step = height // 20
    for v in _series(height // 2, step):
        points += ellipse_points(width // 2, height // 2, _radius(v, aspect), v)
    for v in _series(height // 4, step):
        rx = _radius(v, aspect)
        for cx, cy in ((0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)):
            points += ellipse_points(cx, cy, rx, v)
    xy = np.array(points, dtype=np.int64).reshape(-1, 2)
    keep = (xy[:, 0] >= 0) & (xy[:, 0] < width) & (xy[:, 1] >= 0) & (xy[:, 1] < height)
    return xy[keep]


def text_cells(x, y, text):
    """(code, cell x, cell y) of each character drawn; a line feed starts the next line."""
    cells = []
    pen = x
    for ch in text:
        if ch == "\n":
            pen = x
            y += FONT_HEIGHT
            continue
        cells.append((ord(ch), pen, y))
        pen += 8
    return cells


_glyphs = {}


def _glyph_masks(font):
    """(256, 16, 8) booleans: the set pixels of each glyph, leftmost column first."""
    key = id(font)
    if key not in _glyphs:
        rows = np.frombuffer(font, dtype=np.uint8).reshape(256, FONT_HEIGHT, 1)
        _glyphs.clear()
        _glyphs[key] = (font, (rows >> np.arange(7, -1, -1, dtype=np.uint8)) & 1 == 1)
    return _glyphs[key][1]


def draw_text(rgb, font, x, y, text, colour=WHITE):
    """Only the glyphs' set pixels are drawn; what lies beyond the picture is dropped."""
    height, width = rgb.shape[:2]
    masks = _glyph_masks(font)
    for code, cx, cy in text_cells(x, y, text):
        if cx >= width or cy >= height or cx + 8 <= 0 or cy + FONT_HEIGHT <= 0:
            continue
        top, left = max(cy, 0), max(cx, 0)
        bottom, right = min(cy + FONT_HEIGHT, height), min(cx + 8, width)
        mask = masks[code & 0xFF, top - cy:bottom - cy, left - cx:right - cx]
        rgb[top:bottom, left:right][mask] = colour


class Layout:
    """Rows of the report text for a mode."""

    def __init__(self, height, cfg_read):
        self.top = FONT_HEIGHT if height > 200 else 0
        self.config = self.top + FONT_HEIGHT if cfg_read else None
        self.mode_number = self.top + FONT_HEIGHT * (2 if cfg_read else 1)
        self.frame_buffer = self.mode_number + 2 * FONT_HEIGHT
        self.result = self.frame_buffer + 4 * FONT_HEIGHT
        self.please_wait = height - 3 * FONT_HEIGHT if height > 200 else None


def report_texts(width, height, bpp, fullscreen, cfg_read, refresh, cfg_name="crtc.cfg"):
    """(row, text) of every report text that stays on screen; `refresh` is the refresh-rate
    text as the log holds it (None: no such line, nothing drawn on its row)."""
    rows = Layout(height, cfg_read)
    fb_size = (width * height * BYTES_PER_PIXEL.get(bpp, 0)) & 0xFFFFFFFF
    texts = [(rows.top, "Probing SDL videomode %ux%u/%u, %s\n"
              % (width, height, bpp, "FullScreen" if fullscreen else "Windowed"))]
    if cfg_read:
        texts.append((rows.config, "Settings was overridden by: %s" % cfg_name))
    texts.append((rows.mode_number, "VideoModeNumber = 0h\n%u B allocated for FrameBuffer" % fb_size))
    if fullscreen:
        texts.append((rows.frame_buffer, "LFB Selector = 0h\nLFB PhysBasePtr = 0h"))
    else:
        texts.append((rows.frame_buffer,
                      "WinFuncPtr = 0000:0000h\nWinGranularity = 0 kB\nNumBanks = 0\nLastSize = 0 B"))
    if refresh is not None:
        texts.append((rows.result, refresh))
    if rows.please_wait is not None:
        texts.append((rows.please_wait, "please wait..."))
    return texts


_gradients = {}


def _gradient(width, height):
    # The waited run of a mode and the next check of the same size reuse it.
    if (width, height) not in _gradients:
        _gradients.clear()
        _gradients[(width, height)] = gradient(width, height)
    return _gradients[(width, height)]


def frame_buffer(width, height, bpp, fullscreen, cfg_read, font, refresh=None):
    """The 8-bit packed colours of the frame buffer at the final key wait."""
    rgb = _gradient(width, height).copy()
    xy = outline_points(width, height)
    rgb[xy[:, 1], xy[:, 0]] = BLACK
    for row, text in report_texts(width, height, bpp, fullscreen, cfg_read, refresh):
        draw_text(rgb, font, TEXT_COLUMN, row, text)
    return rgb


def at_mode_precision(rgb, bpp):
    """Each channel as the depth stores it: its top bits, or for 8 bits the level that the
    3-3-2 palette entry of the packed pixel sets."""
    bits = CHANNEL_BITS[bpp]
    if bpp == 8:
        # A table per channel: the level of each 8-bit value's palette step (at most 252).
        tables = [((np.arange(256) >> (8 - top)) * step).astype(np.uint8)
                  for top, step in zip((3, 3, 2), PALETTE_STEPS)]
        return np.stack([tables[c][rgb[..., c]] for c in range(3)], axis=-1), bits
    if bits == (8, 8, 8):
        return rgb, bits
    return np.stack([rgb[..., c] >> (8 - bits[c]) for c in range(3)], axis=-1), bits


def expected(width, height, bpp, fullscreen, cfg_read, font, refresh=None):
    """(channel values at the mode's precision, their bits)."""
    if bpp not in CHANNEL_BITS:
        raise ValueError("no model of the picture for %d bits per pixel" % bpp)
    return at_mode_precision(frame_buffer(width, height, bpp, fullscreen, cfg_read, font, refresh), bpp)
