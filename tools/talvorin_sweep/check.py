"""Judges one run of the tool from what the sweep kept of it: its exit, console
text, log and the grab of its window. The result is a record (see `record`)
and the files TALVORIN.PNG, thumb.png and diff.png in the run's folder."""
import os
import signal
import stat

import numpy as np

from . import picture, png
from .logfacts import frame_ticks, log_facts, refresh_ticks
from .modes import describe_mode
from .records import record
# FRAME_RATE_LINE for scripts/run's capture, which reads it here.
from .tooltext import FPS, FRAME_RATE_LINE, SPEED, VERDICT  # noqa: F401

# Differing pixels in the diff picture; the rest is the capture, dimmed, and what the screen
# did not show of the window tinted.
MARK = np.array([255, 0, 255], dtype=np.uint8)
HIDDEN_TINT = np.array([0, 0, 96], dtype=np.uint8)
# Less than this share of the window on screen says too little about the picture.
VISIBLE_ENOUGH = 0.25

def _read(path):
    f = open_regular(path)
    if f is None:
        return None
    with f:
        return f.read().decode("latin-1")


def open_regular(path):
    """`path` opened for reading when it is a regular file, else None: a FIFO or a device in the
    log's place must not keep the reader waiting."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        return None
    return os.fdopen(fd, "rb")


# ---------------------------------------------------------------- pictures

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


def compare(got, got_bits, want, want_bits, shown):
    """Mask of the shown pixels whose channels differ in the bits both the mode and the screen hold."""
    if tuple(got_bits) == tuple(want_bits):
        return (got != want).any(axis=-1) & shown
    differ = np.zeros(want.shape[:2], dtype=bool)
    for c in range(3):
        b = min(want_bits[c], got_bits[c])
        differ |= (want[..., c] >> (want_bits[c] - b)) != (got[..., c] >> (got_bits[c] - b))
    return differ & shown


def shown_picture(capture):
    """(8-bit picture, channel values, their bits, mask of the pixels the screen shows) of the
    captured window; what the screen does not show of it is black."""
    window, grab = capture["window"], capture["grab"]
    x0, y0, width, height = window.rect
    shown = np.zeros((height, width), dtype=bool)
    sx, sy, sw, sh = window.shown
    shown[sy - y0:sy - y0 + sh, sx - x0:sx - x0 + sw] = True
    for cx, cy, cw, ch in window.covers:
        shown[cy - y0:cy - y0 + ch, cx - x0:cx - x0 + cw] = False
    values = channels(grab) if grab is not None else None
    got = np.zeros((height, width, 3), dtype=np.uint16 if values is None else values.dtype)
    if values is not None:
        got[sy - y0:sy - y0 + sh, sx - x0:sx - x0 + sw] = values
    # Another program's pixels never go into the report meant for the maker.
    got[~shown] = 0
    bits = grab.bits if grab is not None else (8, 8, 8)
    return to_8bit(got, bits), got, bits, shown


def judge_picture(rec, folder, capture, granted, cfg_read, refresh, font):
    """Sets the record's result from the grab of the window of the mode set."""
    width, height, bpp, full_screen = granted
    window, grab = capture["window"], capture["grab"]
    seen, got, bits, shown = shown_picture(capture)
    png.write(os.path.join(folder, "TALVORIN.PNG"), seen)
    png.write(os.path.join(folder, "thumb.png"), png.thumbnail(seen))
    rec["files"].update(picture="TALVORIN.PNG", thumb="thumb.png")
    visible = int(shown.sum())
    if visible < VISIBLE_ENOUGH * width * height:
        rec["result"] = "unjudged"
        rec["reason"] = ("the screen shows %d of the window's %d pixels (it is covered or beyond the screen), "
                         "too few to judge" % (visible, width * height))
        return
    if grab.visual_class not in ("TrueColor", "DirectColor") and bpp != 8:
        rec["result"] = "unjudged"
        rec["reason"] = ("the screen is %s: it shows the %d-bit mode's colours only approximately, through "
                         "its colour map" % (grab.visual_class, bpp))
        return
    if grab.visual_class not in ("TrueColor", "DirectColor") and not window.map_installed:
        rec["result"] = "unjudged"
        rec["reason"] = ("the window's colour map is not installed (no window manager installs it), so the "
                         "screen does not show the picture's colours")
        return
    if bpp not in picture.CHANNEL_BITS:
        rec["result"] = "unjudged"
        rec["reason"] = "no model of the picture for %d bits per pixel" % bpp
        return
    want, want_bits = picture.expected(width, height, bpp, full_screen, cfg_read, font, refresh)
    differ = compare(got, bits, want, want_bits, shown)
    count = int(differ.sum())
    rec["differing_pixels"] = count
    part = "" if visible == width * height else "%d of %d pixels on screen" % (visible, width * height)
    if count == 0:
        # Nothing to explain for a right picture, unless the screen showed only part of it.
        rec["result"], rec["reason"] = "right", part
        return
    diff = (seen // 3).astype(np.uint8)
    diff[~shown] += HIDDEN_TINT
    diff[differ] = MARK
    png.write(os.path.join(folder, "diff.png"), diff)
    rec["files"]["diff"] = "diff.png"
    ys, xs = np.nonzero(differ)
    rec["result"] = "wrong"
    rec["reason"] = "%d pixels differ, within x %d..%d, y %d..%d%s" % (
        count, xs.min(), xs.max(), ys.min(), ys.max(), " (%s)" % part if part else "")


# ---------------------------------------------------------------- runs

def judge(job, font):
    """The record of one run. `job` holds: asked, folder, folder_name, status (exit status,
    negative for a signal, None for the time limit), limit, seconds, capture ({"window",
    "grab"} or None) and nocapture (why there is none)."""
    folder = job["folder"]
    asked = tuple(job["asked"])
    rec = record(asked, job["folder_name"])
    rec["seconds"] = job["seconds"]
    console = _read(os.path.join(folder, "console.txt")) or ""
    log = _read(os.path.join(folder, "TALVORIN.LOG"))
    for name, key in (("TALVORIN.LOG", "log"), ("console.txt", "console"), ("stderr.txt", "stderr")):
        if os.path.isfile(os.path.join(folder, name)):
            rec["files"][key] = name
    kind, fb_size, refresh = log_facts(log or "")
    fps, speed = FPS.search(log or ""), SPEED.search(log or "")
    rec["fps"] = int(fps.group(1)) if fps else None
    rec["mb_s"] = int(speed.group(1)) if speed else None
    rec["frame_ticks"] = frame_ticks(rec["fps"], rec["mb_s"], fb_size)
    rec["refresh"] = refresh
    rec["refresh_ticks"] = refresh_ticks(refresh)
    verdicts = VERDICT.findall(console)
    if verdicts:
        rec["verdict"] = verdicts[-1][3]
    status = job["status"]
    rec["status"] = status if status is not None and status >= 0 else None
    # A full disk or a folder it may not write in is not the tool's fault.
    unwritten = "File TALVORIN.LOG write error!" in console or "cannot create log file" in console
    if status is None and unwritten:
        rec["result"] = "unjudged"
        rec["reason"] = ("the run could not write its log, so its final key wait could not be seen; "
                         "ended after the time limit of %d s" % job["limit"])
        return rec
    if status is None:
        rec["result"], rec["reason"] = "hung", "ended after the time limit of %d s" % job["limit"]
        return rec
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = "signal %d" % -status
        rec["signal"] = -status
        rec["result"], rec["reason"] = "crashed", "ended by %s" % name
        return rec
    if status == 4:
        rec["result"], rec["reason"] = "refused", "the mode was refused (status 4)"
        return rec
    if status not in (0, 1):
        rec["result"], rec["reason"] = "failed", "ended with status %d" % status
        return rec
    if not verdicts:
        rec["result"], rec["reason"] = "failed", "ended with status %d but without a verdict" % status
        return rec
    if unwritten:
        rec["result"], rec["reason"] = "unjudged", "the run could not write its log"
        return rec
    vw, vh, vb, word = verdicts[-1]
    if log is None or kind is None or fb_size is None:
        rec["result"] = "failed"
        rec["reason"] = "no log was written" if log is None else "the log does not describe the mode set"
        return rec
    granted = (int(vw), int(vh), int(vb), kind)
    rec["granted"] = list(granted)
    expected_size = (granted[0] * granted[1] * picture.BYTES_PER_PIXEL.get(granted[2], 0)) & 0xFFFFFFFF
    if word != "OK.":
        rec["result"] = "mismatch"
        rec["reason"] = "the console says the test failed, the status (%d) that it was done" % status
        return rec
    if granted[2] in picture.BYTES_PER_PIXEL and fb_size != expected_size:
        rec["result"] = "mismatch"
        rec["reason"] = ("the console's verdict names %dx%d/%d, the log a frame buffer of %d bytes (%d for that mode)"
                         % (granted[0], granted[1], granted[2], fb_size, expected_size))
        return rec
    if granted != asked:
        rec["result"] = "mismatch"
        rec["reason"] = "granted %s for %s" % (describe_mode(granted), describe_mode(asked))
        return rec
    capture = job.get("capture")
    if capture is None:
        rec["result"], rec["reason"] = "unjudged", job.get("nocapture") or "no capture was made"
        return rec
    size = capture["window"].rect[2:]
    if tuple(size) != granted[:2]:
        rec["result"] = "mismatch"
        rec["reason"] = "the window is %dx%d, the mode %dx%d" % (size[0], size[1], granted[0], granted[1])
        return rec
    judge_picture(rec, folder, capture, granted, status == 0, refresh, font)
    return rec
