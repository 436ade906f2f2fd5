"""The display's own modes (RandR, through python3-xlib), each with the refresh
rate its timings claim, and the sweep modes made of them.

    display_modes(display) -> ([{"width", "height", "refresh_hz", "name", "current", "preferred"}, ...], why)
"""
import Xlib.error

from . import xserver

WAIT = 5.0

_CONNECTED = 0
_INTERLACE, _DOUBLE_SCAN = 0x10, 0x20


def _rate(dot_clock, htotal, vtotal, flags):
    if not htotal or not vtotal or dot_clock <= 0:
        return None  # a server without timings (Xvfb) claims no rate
    hz = dot_clock / (htotal * vtotal)
    if flags & _INTERLACE:
        hz *= 2
    if flags & _DOUBLE_SCAN:
        hz /= 2
    return round(hz, 3)


def _listed(conn):
    """The modes of every connected output, each size and rate once, in the server's order."""
    with conn.talking() as d:
        if not d.has_extension("RANDR"):
            return [], "the display %s has no RandR extension" % conn.name
        version = d.xrandr_query_version()
        if (version.major_version, version.minor_version) < (1, 2):
            return [], "the display %s has RandR %d.%d, which lists no outputs" % (
                conn.name, version.major_version, version.minor_version)
        resources = d.screen().root.xrandr_get_screen_resources()
        infos, names, at = {}, {}, 0
        # The names come one after another, each as long as its mode says.
        for info in resources.modes:
            infos[info.id] = info
            names[info.id] = resources.mode_names[at:at + info.name_length]
            at += info.name_length
        modes, seen = [], {}
        for output in resources.outputs:
            out = d.xrandr_get_output_info(output, resources.config_timestamp)
            if out.connection != _CONNECTED:
                continue
            shown = d.xrandr_get_crtc_info(out.crtc, resources.config_timestamp).mode if out.crtc else None
            for i, mode_id in enumerate(out.modes):
                info = infos.get(mode_id)
                if info is None:
                    continue
                entry = {"width": info.width, "height": info.height,
                         "refresh_hz": _rate(info.dot_clock, info.h_total, info.v_total, info.flags),
                         "name": names[mode_id], "current": mode_id == shown, "preferred": i < out.num_preferred}
                key = (entry["width"], entry["height"], entry["refresh_hz"])
                if key in seen:
                    # A size and rate listed twice (by two outputs, or two modes): one entry that says both.
                    seen[key]["current"] |= entry["current"]
                    seen[key]["preferred"] |= entry["preferred"]
                    continue
                seen[key] = entry
                modes.append(entry)
    return modes, None if modes else "the display %s lists no modes of a connected output" % conn.name


def display_modes(display, wait=WAIT, conn=None):
    """(modes, why): the display's RandR modes, or [] and the reason none were read. Asked through
    `conn`, or a connection of its own that waits at most `wait` seconds for the server."""
    try:
        if conn is not None:
            return _listed(conn)
        with xserver.Connection(display, wait) as own:
            return _listed(own)
    except xserver.XError as e:
        # The caller's own connection gone is the caller's to handle.
        if conn is not None and isinstance(e, xserver.DisplayLost):
            raise
        return [], str(e)
    except Xlib.error.XError as e:
        return [], "RandR on the display %s failed: %s" % (display, e)
