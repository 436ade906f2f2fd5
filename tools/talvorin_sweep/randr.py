"""The display's own modes (RandR, through `xrandr --verbose`), each with the
refresh rate its timings claim, and the sweep modes made of them.

    display_modes(display) -> ([{"width", "height", "refresh_hz", "name", "current", "preferred"}, ...], why)
    sweep_modes(modes, bpps, full_screen) -> [(mode name, claimed hz or None), ...]
"""
import re
import subprocess

WAIT = 5.0

_OUTPUT = re.compile(r"^(\S+) (connected|disconnected|unknown connection)\b")
_MODE = re.compile(r"^\s+(\S+) \(0x[0-9a-fA-F]+\)\s+([\d.]+)MHz(.*)$")
_H = re.compile(r"^\s+h: width\s+(\d+) start\s+\d+ end\s+\d+ total\s+(\d+)")
_V = re.compile(r"^\s+v: height\s+(\d+) start\s+\d+ end\s+\d+ total\s+(\d+)")


def _rate(clock_mhz, htotal, vtotal, flags):
    if not htotal or not vtotal or clock_mhz <= 0:
        return None  # a server without timings (Xvfb) claims no rate
    hz = clock_mhz * 1e6 / (htotal * vtotal)
    if "Interlace" in flags:
        hz *= 2
    if "DoubleScan" in flags:
        hz /= 2
    return round(hz, 3)


def parse(text):
    """The modes of every connected output, each size and rate once, in the server's order."""
    modes, seen, connected, pending = [], set(), False, None
    for line in text.splitlines():
        out = _OUTPUT.match(line)
        if out:
            connected, pending = out.group(2) == "connected", None
            continue
        if not connected:
            continue
        mode = _MODE.match(line)
        if mode:
            pending = {"name": mode.group(1), "clock": float(mode.group(2)), "flags": mode.group(3)}
            continue
        h = _H.match(line)
        if h and pending:
            pending["width"], pending["htotal"] = int(h.group(1)), int(h.group(2))
            continue
        v = _V.match(line)
        if v and pending and "width" in pending:
            flags = pending["flags"]
            entry = {"width": pending["width"], "height": int(v.group(1)),
                     "refresh_hz": _rate(pending["clock"], pending["htotal"], int(v.group(2)), flags),
                     "name": pending["name"], "current": "*current" in flags, "preferred": "+preferred" in flags}
            key = (entry["width"], entry["height"], entry["refresh_hz"])
            pending = None
            if key in seen:
                # The current mode can be listed twice; keep the entry that says it is current.
                for known in modes:
                    if (known["width"], known["height"], known["refresh_hz"]) == key:
                        known["current"] |= entry["current"]
                        known["preferred"] |= entry["preferred"]
                continue
            seen.add(key)
            modes.append(entry)
    return modes


def display_modes(display, wait=WAIT):
    """(modes, why): the display's RandR modes, or [] and the reason none were read."""
    try:
        done = subprocess.run(["xrandr", "--display", display, "--verbose"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=wait, text=True,
                              errors="replace")
    except FileNotFoundError:
        return [], "xrandr is not installed (x11-xserver-utils)"
    except subprocess.TimeoutExpired:
        return [], "the display %s did not answer xrandr within %g s" % (display, wait)
    if done.returncode != 0:
        first = (done.stderr.strip().splitlines() or ["status %d" % done.returncode])[0]
        return [], "xrandr failed on %s: %s" % (display, first)
    modes = parse(done.stdout)
    return modes, None if modes else "the display %s lists no modes of a connected output" % display


def sweep_modes(modes, bpps, full_screen=True):
    """One sweep mode per size and depth. The tool cannot ask for a rate, so a
    size's claimed rate is the current mode's when the size is current, else the
    preferred one's, else the first the server lists."""
    best = {}
    for mode in modes:
        size = (mode["width"], mode["height"])
        rank = 0 if mode["current"] else 1 if mode["preferred"] else 2
        if size not in best or rank < best[size][0]:
            best[size] = (rank, mode["refresh_hz"])
    suffix = ":LFB" if full_screen else ""
    return [("%dx%dx%d%s" % (w, h, bpp, suffix), hz) for (w, h), (_, hz) in best.items() for bpp in bpps
            if w <= 65535 and h <= 65535]
