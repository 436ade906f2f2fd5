"""Judges one run of the tool from what the sweep kept of it: its exit, console
text, log and the grab of its window. The result is a record (see `record`);
the picture is judged by a comparison that writes nothing (judge_picture), and
then its files TALVORIN.PNG, thumb.png and diff.png go into the run's folder."""
import dataclasses
import os
import signal
import stat

import numpy as np

from . import explain, picture, pixels, png, scaling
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

# The bench and older callers name the comparison here.
compare = pixels.compare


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
    values = pixels.channels(grab) if grab is not None else None
    got = np.zeros((height, width, 3), dtype=np.uint16 if values is None else values.dtype)
    if values is not None:
        got[sy - y0:sy - y0 + sh, sx - x0:sx - x0 + sw] = values
    # Another program's pixels never go into the report meant for the maker.
    got[~shown] = 0
    bits = grab.bits if grab is not None else (8, 8, 8)
    return pixels.to_8bit(got, bits), got, bits, shown


def screen_of(capture):
    """The screen's size: as the sweep noted it, else as told by a window that SDL centred on it
    (it centres a window it is given no place for, and without a window manager it stays there)."""
    if capture.get("screen"):
        return tuple(capture["screen"])
    x, y, width, height = capture["window"].rect
    return 2 * x + width, 2 * y + height


@dataclasses.dataclass
class Judgement:
    """What judging a picture found: the result and its reason, the picture as the screen showed
    it (8-bit), which of its pixels the screen showed and which differ from the model."""
    result: str
    reason: str
    seen: np.ndarray
    shown: np.ndarray
    differ: np.ndarray = None
    # The model as the picture was judged against it, kept for a wrong one.
    expected: np.ndarray = None

    @property
    def differing(self):
        return None if self.differ is None else int(self.differ.sum())


def _where(differ):
    ys, xs = np.nonzero(differ)
    return "within x %d..%d, y %d..%d" % (xs.min(), xs.max(), ys.min(), ys.max())


def _factors(width, height, rect):
    """"2x" for one factor; "3.2x by 3.84x" for a picture stretched to fill the screen."""
    if scaling.placed(width, height, rect):
        return scaling.factor_text(width, height, rect) + "x"
    return "%sx by %sx" % (scaling.factor_text(width, width, (0, 0, rect[2], 0)),
                           scaling.factor_text(height, height, (0, 0, 0, rect[3])))


def _scaled(got, bits, shown, want, want_bits, capture, bpp):
    """(result, reason, differing mask, the model as judged when wrong) of a full-screen mode's
    picture that the window shows scaled: found where it lies on the window, judged against the
    model scaled the same way."""
    height, width = want.shape[:2]
    window_height, window_width = got.shape[:2]
    # A compositor that stretches the picture says where it put it (XWayland's emulated modes).
    rect = capture.get("picture") or scaling.lit_rect(got, shown)
    if "picture" not in capture and (rect is None or not scaling.placed(width, height, rect)):
        # Not one scaled picture: judged where the library would have put it, so the diff shows why.
        rect = scaling.fit(width, height, window_width, window_height)
    scale = scaling.Scaled(want, want_bits, rect, (0, 0, window_width, window_height))
    kind, differ = scale.best(got, bits, shown)
    x0, y0 = capture["window"].rect[:2]

    def wrong(reason):
        expected = explain.scaled(scale, kind, bits, rect, bpp)
        named = explain.explain(pixels.to_8bit(got, bits), shown, differ, expected)
        return "wrong", reason + ("; " + named if named else ""), differ, expected.picture
    if tuple(rect[2:]) == (width, height):
        # Centred at its own size in a window that covers the screen: what the user sees is right.
        how = "shown at its own size at %d,%d in a %dx%d window" % (x0 + rect[0], y0 + rect[1], window_width,
                                                                  window_height)
        return ("right", how, differ, None) if not differ.any() else wrong(
            "%d pixels differ, %s of the window; %s" % (int(differ.sum()), _where(differ), how))
    how = "shown scaled %s to %dx%d at %d,%d on a %dx%d screen" % (
        (_factors(width, height, rect), rect[2], rect[3], x0 + rect[0], y0 + rect[1]) + screen_of(capture))
    if not differ.any():
        return "scaled", how + "; the display's resolution was not changed", differ, None
    return wrong("%d pixels differ, %s of the window; %s (%s filter)" % (int(differ.sum()), _where(differ), how, kind))


def _cut_of_scaled(got, bits, shown, want, want_bits, capture):
    """Why a full-screen window of the mode's own size shows something else, when what it shows
    is a part of the picture scaled to the screen; None otherwise."""
    height, width = want.shape[:2]
    screen = screen_of(capture)
    found = scaling.cut_offset(want, want_bits, got, bits, shown, screen)
    if found is None:
        return None
    rect = scaling.fit(width, height, *screen)
    return ("the window is the mode's size but holds a part of a larger picture: the part at %d,%d of "
            "the picture scaled %sx to fill the %dx%d screen, drawn as if the window covered the screen; "
            "full screen here needs a window manager that supports full-screen windows" % (
                found + (scaling.factor_text(width, height, rect),) + screen))


def judge_picture(capture, granted, cfg_read, refresh, font):
    """The Judgement of the grab of the window of the mode set, compared with the model; writes nothing."""
    width, height, bpp, full_screen = granted
    window, grab = capture["window"], capture["grab"]
    seen, got, bits, shown = shown_picture(capture)
    area = window.rect[2] * window.rect[3]
    visible = int(shown.sum())

    def unjudged(reason):
        return Judgement("unjudged", reason, seen, shown)
    if visible < VISIBLE_ENOUGH * area:
        return unjudged("the screen shows %d of the window's %d pixels (it is covered or beyond the screen), "
                        "too few to judge" % (visible, area))
    if grab.visual_class not in ("TrueColor", "DirectColor") and bpp != 8:
        return unjudged("the screen is %s: it shows the %d-bit mode's colours only approximately, through "
                        "its colour map" % (grab.visual_class, bpp))
    if grab.visual_class not in ("TrueColor", "DirectColor") and not window.map_installed:
        return unjudged("the window's colour map is not installed (no window manager installs it), so the "
                        "screen does not show the picture's colours")
    if bpp not in picture.CHANNEL_BITS:
        return unjudged("no model of the picture for %d bits per pixel" % bpp)
    want, want_bits = picture.expected(width, height, bpp, full_screen, cfg_read, font, refresh)
    part = "" if visible == area else "%d of %d pixels on screen" % (visible, area)
    if tuple(window.rect[2:]) != (width, height):
        result, reason, differ, expected = _scaled(got, bits, shown, want, want_bits, capture, bpp)
        return Judgement(result, reason + (" (%s)" % part if part else ""), seen, shown, differ, expected)
    differ = compare(got, bits, want, want_bits, shown)
    if not differ.any():
        # Nothing to explain for a right picture, unless the screen showed only part of it.
        return Judgement("right", part, seen, shown, differ)
    reason = "%d pixels differ, %s%s" % (int(differ.sum()), _where(differ), " (%s)" % part if part else "")
    expected = explain.unscaled(want, want_bits, bits, bpp)
    why = _cut_of_scaled(got, bits, shown, want, want_bits, capture) if full_screen else None
    why = why or explain.explain(seen, shown, differ, expected)
    return Judgement("wrong", reason + ("; " + why if why else ""), seen, shown, differ, expected.picture)


def picture_files(judgement):
    """{file name: 8-bit picture} to keep of a judgement: the picture as shown, its thumbnail, and
    where it differs, the differing pixels marked on it dimmed, what the screen hid tinted."""
    files = {"TALVORIN.PNG": judgement.seen, "thumb.png": png.thumbnail(judgement.seen)}
    if judgement.result != "unjudged" and judgement.differing:
        diff = (judgement.seen // 3).astype(np.uint8)
        diff[~judgement.shown] += HIDDEN_TINT
        diff[judgement.differ] = MARK
        files["diff.png"] = diff
    if judgement.expected is not None:
        files["expected.png"] = judgement.expected
    return files


# The record's name for each file kept.
FILE_KEYS = {"TALVORIN.PNG": "picture", "thumb.png": "thumb", "diff.png": "diff", "expected.png": "expected"}


def write_pictures(folder, judgement):
    """Writes the judgement's pictures into `folder`; returns the record's files entries."""
    files = {}
    for name, rgb in picture_files(judgement).items():
        png.write(os.path.join(folder, name), rgb)
        files[FILE_KEYS[name]] = name
    return files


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
    # A full-screen mode may be shown scaled in a larger window; a window is never scaled.
    if tuple(size) != granted[:2] and not granted[3]:
        rec["result"] = "mismatch"
        rec["reason"] = "the window is %dx%d, the mode %dx%d" % (size[0], size[1], granted[0], granted[1])
        return rec
    judgement = judge_picture(capture, granted, status == 0, refresh, font)
    rec.update(result=judgement.result, reason=judgement.reason, differing_pixels=judgement.differing)
    rec["files"].update(write_pictures(folder, judgement))
    return rec
