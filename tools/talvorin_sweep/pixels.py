"""The one way from a grab of the screen to pixels: a height x width x 3 array of
channel values at the screen's own precision, and the same widened to 8 bits."""
import numpy as np


def channels(grab):
    """The grab as a height x width x 3 array of channel values at the screen's precision."""
    size = grab.bytes_per_pixel
    rows = np.frombuffer(grab.data, dtype=np.uint8, count=grab.height * grab.bytes_per_line)
    rows = rows.reshape(grab.height, grab.bytes_per_line)[:, :grab.width * size]
    if size in (1, 2, 4):
        kind = ("<u%d" if grab.byteorder == "little" else ">u%d") % size
        value = np.ascontiguousarray(rows).view(kind).reshape(grab.height, grab.width)
    else:
        grouped = rows.reshape(grab.height, grab.width, size).astype(np.uint32)
        order = reversed(range(size)) if grab.byteorder == "little" else range(size)
        value = np.zeros((grab.height, grab.width), dtype=np.uint32)
        for i in order:
            value = (value << 8) | grouped[..., i]
    if grab.table is not None:
        table = np.zeros((max(len(grab.table), int(value.max()) + 1), 3), dtype=np.uint16)
        table[:len(grab.table)] = grab.table
        return table[value]
    if size == 4 and all(m in (0xFF, 0xFF00, 0xFF0000, 0xFF000000) for m in grab.masks):
        # Whole bytes: each channel is a byte of the pixel, picked without arithmetic.
        order = [((m & -m).bit_length() - 1) // 8 for m in grab.masks]
        if grab.byteorder == "big":
            order = [3 - i for i in order]
        return np.ascontiguousarray(rows).reshape(grab.height, grab.width, 4)[..., order]
    out = np.empty((grab.height, grab.width, 3), dtype=np.uint16)
    for c, mask in enumerate(grab.masks):
        shift = (mask & -mask).bit_length() - 1
        out[..., c] = (value & mask) >> shift
    return out


def to_8bit(rgb, bits):
    """Each channel widened to 8 bits by repeating its top bits, for a PNG."""
    out = np.empty(rgb.shape, dtype=np.uint8)
    if tuple(bits) == (8, 8, 8):
        return rgb.astype(np.uint8, copy=False)
    for c, b in enumerate(bits):
        v = rgb[..., c]
        if b == 8:
            out[..., c] = v
        elif b > 8:
            out[..., c] = v >> (b - 8)
        else:
            wide = v.astype(np.uint16) << (8 - b)
            shift = b
            while shift < 8:
                wide |= wide >> shift
                shift *= 2
            out[..., c] = wide & 0xFF
    return out


def rgb8(grab):
    """The grab as 8-bit RGB, as a PNG holds it."""
    return to_8bit(channels(grab), grab.bits)


def compare(got, got_bits, want, want_bits, shown):
    """Mask of the shown pixels whose channels differ in the bits both the mode and the screen hold."""
    if tuple(got_bits) == tuple(want_bits):
        return (got != want).any(axis=-1) & shown
    differ = np.zeros(want.shape[:2], dtype=bool)
    for c in range(3):
        b = min(want_bits[c], got_bits[c])
        differ |= (want[..., c] >> (want_bits[c] - b)) != (got[..., c] >> (got_bits[c] - b))
    return differ & shown
