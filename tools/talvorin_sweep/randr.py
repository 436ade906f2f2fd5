"""The display's own modes (RandR, through python3-xlib), each with the refresh
rate its timings claim, and the sweep modes made of them.

    display_modes(display) -> ([{"width", "height", "refresh_hz", "name", "current", "preferred"}, ...], why)
    providers(display) -> (["modesetting", ...], why): the names of the server's RandR providers
"""
import Xlib.error
from Xlib.protocol import rq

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


def _lacks(conn, d, least, what):
    """Why the display's RandR cannot list `what` (it has none, or one older than `least`), or None."""
    if not d.has_extension("RANDR"):
        return "the display %s has no RandR extension" % conn.name
    version = d.xrandr_query_version()
    if (version.major_version, version.minor_version) < least:
        return "the display %s has RandR %d.%d, which lists no %s" % (
            conn.name, version.major_version, version.minor_version, what)
    return None


def _listed(conn):
    """The modes of every connected output, each size and rate once, in the server's order."""
    with conn.talking() as d:
        why = _lacks(conn, d, (1, 2), "outputs")
        if why:
            return [], why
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


def _asked(display, wait, conn, ask):
    """ask(connection), through `conn`, or a connection of its own that waits at most `wait` seconds
    for the server; a failure is ([], why)."""
    try:
        if conn is not None:
            return ask(conn)
        with xserver.Connection(display, wait) as own:
            return ask(own)
    except xserver.XError as e:
        # The caller's own connection gone is the caller's to handle.
        if conn is not None and isinstance(e, xserver.DisplayLost):
            raise
        return [], str(e)
    except Xlib.error.XError as e:
        return [], "RandR on the display %s failed: %s" % (display, e)


def display_modes(display, wait=WAIT, conn=None):
    """(modes, why): the display's RandR modes, or [] and the reason none were read. Asked through
    `conn`, or a connection of its own that waits at most `wait` seconds for the server."""
    return _asked(display, wait, conn, _listed)


# RandR 1.4's providers, which python3-xlib does not define: a provider names the driver behind it.
class _GetProviders(rq.ReplyRequest):
    _request = rq.Struct(rq.Card8("opcode"), rq.Opcode(32), rq.RequestLength(), rq.Window("window"))
    _reply = rq.Struct(rq.ReplyCode(), rq.Pad(1), rq.Card16("sequence_number"), rq.ReplyLength(),
                       rq.Card32("timestamp"), rq.LengthOf("providers", 2), rq.Pad(18),
                       rq.List("providers", rq.Card32Obj))


class _GetProviderInfo(rq.ReplyRequest):
    _request = rq.Struct(rq.Card8("opcode"), rq.Opcode(33), rq.RequestLength(), rq.Card32("provider"),
                         rq.Card32("config_timestamp"))
    _reply = rq.Struct(rq.ReplyCode(), rq.Card8("status"), rq.Card16("sequence_number"), rq.ReplyLength(),
                       rq.Card32("timestamp"), rq.Card32("capabilities"), rq.LengthOf("crtcs", 2),
                       rq.LengthOf("outputs", 2), rq.LengthOf(("associated_providers", "associated_capabilities"), 2),
                       rq.LengthOf("name", 2), rq.Pad(8), rq.List("crtcs", rq.Card32Obj),
                       rq.List("outputs", rq.Card32Obj), rq.List("associated_providers", rq.Card32Obj),
                       rq.List("associated_capabilities", rq.Card32Obj), rq.String8("name"))


def _provider_names(conn):
    with conn.talking() as d:
        why = _lacks(conn, d, (1, 4), "providers")
        if why:
            return [], why
        opcode = d.display.get_extension_major("RANDR")
        listed = _GetProviders(display=d.display, opcode=opcode, window=d.screen().root)
        names = []
        for provider in listed.providers:
            info = _GetProviderInfo(display=d.display, opcode=opcode, provider=provider,
                                    config_timestamp=listed.timestamp)
            name = info.name.decode("latin-1") if isinstance(info.name, bytes) else info.name
            if name and name not in names:
                names.append(name)
    return names, None if names else "the display %s lists no RandR providers" % conn.name


def providers(display, wait=WAIT, conn=None):
    """(names, why): the names of the display's RandR providers (each names its driver: "modesetting",
    "NVIDIA-0"), or [] and the reason there are none. Asked as display_modes asks."""
    return _asked(display, wait, conn, _provider_names)
