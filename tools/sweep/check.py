"""Judges one run of the tool: reads what the sweep left in the run's folder
(status, console text, log, window dump), writes TALVORIN.PNG, diff.png and a
thumbnail, and sums it all up in result.json."""
import argparse
import json
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import picture  # noqa: E402
import png  # noqa: E402
import xwd  # noqa: E402

KNOWN_STATUSES = (0, 1, 4, 5, 6, 255)
# Differing pixels in the diff picture; the rest is the capture, dimmed.
MARK = np.array([255, 0, 255], dtype=np.uint8)
UNJUDGED_TINT = np.array([0, 0, 96], dtype=np.uint8)


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return None


def compare(capture, values, mode_bits, skip):
    """Mask of the pixels whose channels differ at min(mode bits, screen bits)."""
    differ = np.zeros(values.shape[:2], dtype=bool)
    for c in range(3):
        b = min(mode_bits[c], capture.bits[c])
        want = values[..., c] >> (mode_bits[c] - b)
        got = capture.rgb[..., c] >> (capture.bits[c] - b)
        differ |= want != got
    return differ & ~skip


def diff_picture(shown, differ, skip):
    out = (shown // 3).astype(np.uint8)
    out[skip] = out[skip] + UNJUDGED_TINT
    out[differ] = MARK
    return out


def judge_picture(folder, width, height, bpp, cfg_read, fullscreen, font):
    """(picture result, differing pixels or None, why) and the files it wrote."""
    dump = os.path.join(folder, "shot.xwd")
    if not os.path.isfile(dump):
        return "unjudged", None, _read(os.path.join(folder, "nocapture")) or "no capture was made"
    with open(dump, "rb") as f:
        data = f.read()
    try:
        capture = xwd.read(data)
    except xwd.XwdError as e:
        return "unjudged", None, "the window dump cannot be read: %s" % e
    shown = capture.to_8bit()
    png.write(os.path.join(folder, "TALVORIN.PNG"), shown)
    png.write(os.path.join(folder, "thumb.png"), png.thumbnail(shown))
    os.remove(dump)
    installed = xwd.colour_map_installed(_read(os.path.join(folder, "window.txt")))
    if not capture.identity_map and installed is False:
        return "unjudged", None, ("the window's %s colour map is not installed (no window manager installs it), "
                                  "so the screen does not show the colours captured" % capture.visual_class)
    if capture.visual_class in xwd.INDEXED and bpp != 8:
        return "unjudged", None, ("the screen is %s: it shows the %d-bit mode's colours only approximately, "
                                  "through its colour map" % (capture.visual_class, bpp))
    if bpp not in picture.CHANNEL_BITS:
        return "unjudged", None, "no model of the picture for %d bits per pixel" % bpp
    if (capture.width, capture.height) != (width, height):
        return "wrong", width * height, "the window is %dx%d, not %dx%d" % (
            capture.width, capture.height, width, height)
    values, mode_bits, skip = picture.expected(width, height, bpp, fullscreen, cfg_read, font)
    differ = compare(capture, values, mode_bits, skip)
    count = int(differ.sum())
    if count == 0:
        return "right", 0, ""
    png.write(os.path.join(folder, "diff.png"), diff_picture(shown, differ, skip))
    ys, xs = np.nonzero(differ)
    return "wrong", count, "%d pixels differ, within x %d..%d, y %d..%d" % (
        count, xs.min(), xs.max(), ys.min(), ys.max())


def judge_run(folder, width, height, bpp, font):
    status_text = (_read(os.path.join(folder, "status")) or "").strip()
    console = _read(os.path.join(folder, "console.txt")) or ""
    log = _read(os.path.join(folder, "TALVORIN.LOG")) or ""
    m = re.search(r"test: (OK\.|failed\.)\s*$", console, re.M)
    verdict = m.group(1) if m else ""
    fps = re.search(r"^Measured (\d+) FPS", log, re.M)
    speed = re.search(r"^\(transfer speed (\d+) MB/s\)", log, re.M)
    result = {"status": status_text, "verdict": verdict, "fps": fps.group(1) if fps else "",
              "mb_s": speed.group(1) if speed else "", "problem": ""}
    if status_text == "timeout":
        result["problem"] = "hung: ended after the time limit"
    elif not status_text.isdigit():
        result["problem"] = "no exit status recorded"
    elif int(status_text) not in KNOWN_STATUSES:
        result["problem"] = "ended with status %s" % status_text
    elif not verdict:
        result["problem"] = "ended without a verdict"
    ran = status_text.isdigit() and int(status_text) in (0, 1)
    if ran and not result["problem"]:
        fullscreen = "LFB Selector = " in log
        # The verdict names the mode SDL granted; the picture describes that one.
        granted = re.search(r"^VESA videomode (\d+)x(\d+)/(\d+) ", console, re.M)
        if granted:
            width, height, bpp = (int(v) for v in granted.groups())
        result["picture"], result["differing_pixels"], result["why"] = judge_picture(
            folder, width, height, bpp, int(status_text) == 0, fullscreen, font)
    else:
        result["picture"], result["differing_pixels"] = "none", None
        result["why"] = result["problem"] or "the mode was not set (status %s)" % status_text
    dump = os.path.join(folder, "shot.xwd")
    if os.path.exists(dump):
        os.remove(dump)
    for name in ("TALVORIN.PNG", "diff.png", "thumb.png"):
        result[name] = name if os.path.isfile(os.path.join(folder, name)) else ""
    return result


def check(folder, width, height, bpp, font, label=None):
    result = judge_run(folder, width, height, bpp, font)
    temporary = os.path.join(folder, "result.json.new")
    with open(temporary, "w") as f:
        json.dump(result, f)
    os.replace(temporary, os.path.join(folder, "result.json"))
    if label:
        print("%s: %s" % (label, progress(result)), file=sys.stderr, flush=True)


def serve(jobs, font):
    """Checks the runs named on `jobs` one after the other, so progress lines come in order.
    Each line: folder, width, height, bits per pixel and label, tab-separated; "end" ends."""
    for line in jobs:
        if line == "end\n":
            break
        folder, width, height, bpp, label = line.rstrip("\n").split("\t")
        try:
            check(folder, int(width), int(height), int(bpp), font, label)
        except Exception as e:  # one unreadable run must not cost the others their checks
            print("%s: the check failed: %s" % (label, e), file=sys.stderr, flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description="judge runs of the tool")
    parser.add_argument("--serve", action="store_true", help="read runs to check from standard input")
    parser.add_argument("--label", help="print a progress line starting with this text")
    parser.add_argument("run", nargs="*", help="FOLDER WIDTH HEIGHT BPP")
    args = parser.parse_args(argv)
    font = picture.load_font()
    if args.serve:
        serve(sys.stdin, font)
    elif len(args.run) == 4:
        check(args.run[0], int(args.run[1]), int(args.run[2]), int(args.run[3]), font, args.label)
    else:
        parser.error("give FOLDER WIDTH HEIGHT BPP, or --serve")


def progress(result):
    """The run in a few words: verdict, picture result, frame rate."""
    if result["problem"]:
        words = [result["problem"]]
    elif result["verdict"] == "OK.":
        words = ["OK"]
    else:
        words = ["failed (status %s)" % result["status"]]
    picture_words = "picture " + result["picture"]
    if result["picture"] == "wrong":
        picture_words += " (%d pixels differ)" % result["differing_pixels"]
    elif result["picture"] == "unjudged":
        picture_words += " (%s)" % result["why"]
    words.append(picture_words)
    if result["fps"]:
        words.append("%s FPS" % result["fps"])
    return ", ".join(words)


if __name__ == "__main__":
    main()
