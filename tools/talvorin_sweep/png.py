"""PNG files of 8-bit RGB pictures (height x width x 3 arrays) with the standard row
filters, and small copies for thumbnails. numpy is imported where it is used, so that
the modules that import this one load without it."""
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Row filters: none, Sub (each byte less the one a pixel to its left) and Up (less the one above).
NONE, SUB, UP = 0, 1, 2


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def _file(width, height, filtered, level):
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(filtered, level))
            + _chunk(b"IEND", b""))


def _filtered(plain, kinds):
    """Rows of `plain` (height x 3*width bytes), each with the filter of `kinds` that leaves the
    smallest sum of differences, the usual choice of PNG writers."""
    import numpy as np
    height = plain.shape[0]
    wide = plain.astype(np.int16)
    above = np.zeros_like(wide)
    above[1:] = wide[:-1]
    left = np.zeros_like(wide)
    left[:, 3:] = wide[:, :-3]
    candidates = {NONE: wide, SUB: wide - left, UP: wide - above}
    rows = np.stack([candidates[k] & 0xFF for k in kinds])
    # A difference of -1 is byte 255: the cost of a byte is its distance from 0 either way.
    costs = np.minimum(rows, 256 - rows).sum(axis=2)
    best = costs.argmin(axis=0)
    out = np.empty((height, 1 + plain.shape[1]), dtype=np.uint8)
    out[:, 0] = np.array(kinds, dtype=np.uint8)[best]
    out[:, 1:] = rows[best, np.arange(height)]
    return out


def encode(rgb, level=6):
    """Up on every row, and each row's best filter: the smaller file of the two. Up suits the
    few colours of palette modes best, a choice per row the smooth ramps of true colour."""
    import numpy as np
    height, width = rgb.shape[:2]
    plain = np.ascontiguousarray(rgb, dtype=np.uint8).reshape(height, 3 * width)
    choices = [_filtered(plain, kinds) for kinds in ((UP,), (NONE, SUB, UP))]
    # Chosen by every eighth row compressed: a large picture is compressed whole once.
    best = min(choices, key=lambda rows: len(zlib.compress(rows[::8].tobytes(), 1)))
    return _file(width, height, best.tobytes(), level)


def write(path, rgb, level=6):
    with open(path, "wb") as f:
        f.write(encode(rgb, level))


def decode(data):
    """Reads the 8-bit RGB PNGs that encode() writes (rows without a filter, with Sub or Up)."""
    import numpy as np
    if data[:8] != SIGNATURE:
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 2, 0):
        raise ValueError("only 8-bit RGB PNGs without interlace are read here")
    rows = np.frombuffer(zlib.decompress(idat), dtype=np.uint8).reshape(height, 1 + 3 * width)
    if not np.isin(rows[:, 0], (NONE, SUB, UP)).all():
        raise ValueError("only rows without a filter or with Sub or Up are read here")
    out = rows[:, 1:].copy()
    for y in range(height):
        if rows[y, 0] == SUB:
            # Each channel a running sum along the row.
            out[y] = np.cumsum(out[y].reshape(width, 3), axis=0, dtype=np.uint8).reshape(-1)
        elif rows[y, 0] == UP and y:
            out[y] += out[y - 1]
    return out.reshape(height, width, 3)


def size(data):
    """(width, height) from a PNG's header."""
    if data[:8] != SIGNATURE or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    return struct.unpack(">II", data[16:24])


def thumbnail(rgb, longest=48):
    """A copy no wider or taller than `longest`, each pixel the mean of its block."""
    import numpy as np
    height, width = rgb.shape[:2]
    factor = max(1, -(-max(width, height) // longest))
    h, w = height // factor, width // factor
    if h == 0 or w == 0:
        return rgb.copy()
    # Rows of each block summed first, in place of a widened copy of the whole picture.
    rows = rgb[:h * factor, :w * factor].reshape(h, factor, w * factor, 3).sum(axis=1, dtype=np.uint32)
    return (rows.reshape(h, w, factor, 3).sum(axis=2) // (factor * factor)).astype(np.uint8)
