"""PNG files from height x width x 3 arrays of 8-bit channels, and small copies for thumbnails."""
import struct
import zlib

import numpy as np


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def encode(rgb, level=3):
    height, width = rgb.shape[:2]
    plain = np.ascontiguousarray(rgb, dtype=np.uint8).reshape(height, 3 * width)
    rows = np.empty((height, 1 + 3 * width), dtype=np.uint8)
    # The Up filter: each row as its difference from the one above. The picture changes
    # slowly from row to row, so it compresses to less than half, at one subtraction a byte.
    rows[:, 0] = 2
    rows[0, 1:] = plain[0]
    np.subtract(plain[1:], plain[:-1], out=rows[1:, 1:])
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(rows.tobytes(), level)) + _chunk(b"IEND", b""))


def write(path, rgb, level=3):
    with open(path, "wb") as f:
        f.write(encode(rgb, level))


def decode(data):
    """Reads the 8-bit RGB PNGs that encode() writes (no filter or Up, one IDAT or several)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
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
    if not np.isin(rows[:, 0], (0, 2)).all():
        raise ValueError("only rows without a filter or with the Up filter are read here")
    out = rows[:, 1:].copy()
    for y in range(1, height):
        if rows[y, 0] == 2:
            out[y] += out[y - 1]
    return out.reshape(height, width, 3)


def size(data):
    """(width, height) from a PNG's header."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    return struct.unpack(">II", data[16:24])


def thumbnail(rgb, longest=160):
    """A copy no wider or taller than `longest`, each pixel the mean of its block."""
    height, width = rgb.shape[:2]
    factor = max(1, -(-max(width, height) // longest))
    h, w = height // factor, width // factor
    if h == 0 or w == 0:
        return rgb.copy()
    blocks = rgb[:h * factor, :w * factor].reshape(h, factor, w, factor, 3).astype(np.uint32)
    return (blocks.sum(axis=(1, 3)) // (factor * factor)).astype(np.uint8)
