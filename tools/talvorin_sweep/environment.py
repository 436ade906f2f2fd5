"""Where a sweep ran: date, host, kernel, CPU, the display adapters, the X server,
its video driver and its screen, the window manager, and the SDL 1.2 library a
running tool really mapped (with the version that very file reports, and the SDL 2
under it), the other libraries the runs mapped that are not the system's, and
SDL's video driver. Every outside query has a time limit: a display that accepts
and never answers, or a library whose loading hangs, costs seconds, not the sweep.

    sdl, why = sdl_of_process(pid)        while a run of the tool waits at its key
    seen = Seen(); seen.look(conn, pid, log_text)   the same, for what only a run shows
    gather(display, private, tool_path, sdl, why, logfacts.tool_version(log), runner=runner)
                                          -> the report's "environment"
    host_facts(), x_facts(display), adapters(), x_driver(display), window_manager(conn, seen),
    sdl_library(pid), sdl_version(path), libraries_of(pid): the parts

The X facts are the connection's (python3-xlib, through xserver.py beside this file).
"""
import datetime
import os
import platform
import re
import socket
import subprocess
import sys
import time

from . import logfacts, randr, xserver

WAIT = 5.0

# Run in a child: loading a library runs its constructors, which we don't trust
# to return, and SDL_Linked_Version reports the file itself, not a header.
_VERSION_CHILD = r"""
import ctypes, sys
class Version(ctypes.Structure):
    _fields_ = [("major", ctypes.c_uint8), ("minor", ctypes.c_uint8), ("patch", ctypes.c_uint8)]
lib = ctypes.CDLL(sys.argv[1])
lib.SDL_Linked_Version.restype = ctypes.POINTER(Version)
v = lib.SDL_Linked_Version().contents
print("%d.%d.%d" % (v.major, v.minor, v.patch))
with open("/proc/self/maps") as maps:
    print("over SDL 2" if "/libSDL2" in maps.read() else "alone")
"""
# The same for SDL 2, whose SDL_GetVersion fills a structure, and SDL 3, whose returns a number.
_SDL2_VERSION_CHILD = r"""
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
if sys.argv[2] == "3":
    lib.SDL_GetVersion.restype = ctypes.c_int
    v = lib.SDL_GetVersion()
    print("%d.%d.%d" % (v // 1000000, v // 1000 % 1000, v % 1000))
else:
    class Version(ctypes.Structure):
        _fields_ = [("major", ctypes.c_uint8), ("minor", ctypes.c_uint8), ("patch", ctypes.c_uint8)]
    v = Version()
    lib.SDL_GetVersion(ctypes.byref(v))
    print("%d.%d.%d" % (v.major, v.minor, v.patch))
"""


def now():
    return datetime.datetime.now().astimezone().isoformat(timespec="seconds")


def _cpu_model(cpuinfo="/proc/cpuinfo"):
    try:
        with open(cpuinfo, errors="replace") as f:
            for line in f:
                key, _, value = line.partition(":")
                # x86 says "model name"; ARM and others say "Processor", "cpu model" or "Hardware".
                if key.strip().lower() in ("model name", "cpu model", "processor", "hardware") and \
                        not value.strip().isdigit() and value.strip():
                    return value.strip()
    except OSError:
        pass
    return platform.processor() or None


def host_facts():
    """date, host, kernel, cpu of this machine."""
    u = os.uname()
    return {"date": now(), "host": socket.gethostname(),
            "kernel": {"name": u.sysname, "release": u.release, "version": u.version, "machine": u.machine},
            "cpu": {"model": _cpu_model(), "count": os.cpu_count()}}


def _xorg_version(vendor, release):
    # The X.Org Foundation numbers its releases MMmmppss; other vendors have their own schemes.
    if "X.Org" not in vendor or release < 10000000:
        return None
    parts = [release // 10000000, release // 100000 % 100, release // 1000 % 100, release % 1000]
    return ".".join(str(p) for p in (parts if parts[3] else parts[:3]))


def x_facts(display, wait=WAIT, conn=None):
    """(x_server, screen, why): the display's server and default screen, as `conn` (or a connection
    of its own, which waits at most `wait` seconds for the server) knows them; None and the reason
    when unknown."""
    try:
        if conn is None:
            with xserver.Connection(display, wait) as own:
                described = own.describe()
        else:
            described = conn.describe()
    except xserver.XError as e:
        return None, None, str(e)
    vendor, release = described["vendor"], described["release"]
    server = {"vendor": vendor, "release": release, "version": _xorg_version(vendor, release),
              "protocol": described["protocol"]}
    return server, described["screen"], None


_SDL12 = re.compile(r"^libSDL(-1\.2)?\.so(\.\d+)*$")
_SDL2 = re.compile(r"^libSDL2(-2\.0)?\.so(\.\d+)*$")
_SDL3 = re.compile(r"^libSDL3\.so(\.\d+)*$")


def _mappings(pid, maps=None):
    """[(path, permissions)] of the files process `pid` mapped, in its map's order; None when its
    map cannot be read."""
    try:
        with open(maps or "/proc/%d/maps" % pid, errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    out = []
    for line in lines:
        fields = line.split(None, 5)
        if len(fields) < 6 or not fields[5].startswith("/"):
            continue
        path = fields[5]
        if path.endswith(" (deleted)"):
            path = path[:-len(" (deleted)")]
        out.append((path, fields[1]))
    return out


def sdl_files(pid, maps=None):
    """{"path", "compatibility", "sdl2"}: the SDL 1.2 library process `pid` mapped, whether it runs
    over SDL 2, and the SDL 2 (or, without one, SDL 3) library it mapped; Nones when unknown.

    The 1.2 layer over SDL 2 bears the same file name; that it runs over SDL 2
    shows in the same process mapping libSDL2 as well."""
    found, sdl2, sdl3 = None, None, None
    for path, _ in _mappings(pid, maps) or ():
        name = os.path.basename(path)
        if _SDL2.match(name):
            sdl2 = sdl2 or path
        elif _SDL3.match(name):
            sdl3 = sdl3 or path
        elif _SDL12.match(name) and found is None:
            found = path
    under = sdl2 or sdl3
    return {"path": found, "compatibility": (sdl2 is not None) if found else None,
            "sdl2": under if found else None}


def sdl_library(pid, maps=None):
    """(path, compatibility) of the SDL 1.2 library process `pid` mapped, or (None, None)."""
    files = sdl_files(pid, maps)
    return files["path"], files["compatibility"]


# Where the system's own libraries lie; a library elsewhere (a build tree, /usr/local, /opt, a
# temporary folder) is one the runs' stack was changed with.
SYSTEM_LIBRARY_FOLDERS = ("/lib/", "/lib32/", "/lib64/", "/libx32/",
                          "/usr/lib/", "/usr/lib32/", "/usr/lib64/", "/usr/libx32/")
PRELOAD_FILE = "/etc/ld.so.preload"
LIBRARIES_LIMIT = 256


def _preloads(pid, preload_file=PRELOAD_FILE):
    """What the dynamic linker preloads into process `pid`: the entries of its LD_PRELOAD (blanks or
    colons between them) and of the system's preload file."""
    entries = []
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            for variable in f.read().split(b"\0"):
                if variable.startswith(b"LD_PRELOAD="):
                    entries += re.split(r"[\s:]+", os.fsdecode(variable[len(b"LD_PRELOAD="):]))
    except OSError:
        pass
    try:
        with open(preload_file, errors="replace") as f:
            entries += f.read().split()
    except OSError:
        pass
    return [e for e in entries if e]


def _preloaded(path, entries):
    name = os.path.basename(path)
    for entry in entries:
        if "/" in entry:
            if os.path.realpath(entry) == os.path.realpath(path):
                return True
        # A bare name is looked for on the library path; what was mapped is the file it led to.
        elif name == entry or name.startswith(entry + "."):
            return True
    return False


def libraries_of(pid, maps=None, preload_file=PRELOAD_FILE):
    """[(path, preloaded)] of the libraries process `pid` mapped that are not the system's: every one
    preloaded, and every other one outside the system's library folders; the program itself is none
    of them. None when its map cannot be read."""
    mapped = _mappings(pid, maps)
    if mapped is None:
        return None
    try:
        program = os.path.realpath("/proc/%d/exe" % pid)
    except OSError:
        program = None
    entries = _preloads(pid, preload_file)
    out, seen = [], set()
    for path, permissions in mapped:
        # A library has code; data files (fonts, locales, caches) and devices are not libraries.
        if "x" not in permissions or path in seen or path == program or path.startswith(("/dev/", "/memfd:")):
            continue
        seen.add(path)
        preloaded = _preloaded(path, entries)
        if preloaded or not path.startswith(SYSTEM_LIBRARY_FOLDERS):
            out.append((path, preloaded))
    return out


def _child(script, args, wait, python):
    """(the lines a child printed, why it printed none): a child that runs `script` with `args`."""
    try:
        done = subprocess.run([python, "-c", script] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=wait, text=True, errors="replace",
                              env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
    except subprocess.TimeoutExpired:
        return None, "loading %s did not finish within %g s" % (args[0], wait)
    if done.returncode == 0:
        return done.stdout.strip().splitlines(), None
    last = (done.stderr.strip().splitlines() or ["status %d" % done.returncode])[-1]
    return None, "reading the version of %s failed: %s" % (args[0], last)


def _probe(path, wait, python):
    """(version, whether loading it brought SDL 2 along, why)."""
    text, why = _child(_VERSION_CHILD, [path], wait, python)
    if text is not None and len(text) == 2 and re.fullmatch(r"\d+\.\d+\.\d+", text[0]):
        return text[0], text[1] == "over SDL 2", None
    return None, None, why or "reading the version of %s failed: it printed %r" % (path, text)


def sdl_version(path, wait=WAIT, python=sys.executable):
    """(version, why): what SDL_Linked_Version of the file at `path` says."""
    version, _, why = _probe(path, wait, python)
    return version, why


def sdl2_version(path, wait=WAIT, python=sys.executable):
    """(version, why): what SDL_GetVersion of the SDL 2 (or SDL 3) file at `path` says."""
    kind = "3" if _SDL3.match(os.path.basename(path)) else "2"
    text, why = _child(_SDL2_VERSION_CHILD, [path, kind], wait, python)
    if text is not None and len(text) == 1 and re.fullmatch(r"\d+\.\d+\.\d+", text[0]):
        return text[0], None
    return None, why or "reading the version of %s failed: it printed %r" % (path, text)


def sdl_of_process(pid, wait=WAIT, poll=0.01):
    """(the report's "sdl" part or None, why) for a running tool; best asked while
    it waits at a key, after it has started SDL. A tool just
    started may not have mapped its libraries yet: look again until it has, it
    has ended, or `wait` has passed."""
    deadline = time.monotonic() + wait
    while True:
        path, compatibility = sdl_library(pid)
        if path is not None or time.monotonic() >= deadline or not os.path.exists("/proc/%d" % pid):
            break
        time.sleep(poll)
    if path is None:
        return None, "process %d mapped no SDL 1.2 library (or ended before it was looked at)" % pid
    version, brings_sdl2, why = _probe(path, wait, sys.executable)
    # The layer may load SDL 2 only once the tool starts it; loading the file alone may show it sooner.
    return {"path": path, "version": version, "compatibility": compatibility or bool(brings_sdl2)}, why


# ---------------------------------------------------------------- the display adapters

PCI_DEVICES = "/sys/bus/pci/devices"
PCI_IDS = ("/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids")
ADAPTERS_LIMIT = 64
# PCI class 03: display controllers (VGA, XGA, 3D, other).
_DISPLAY_CLASS = 0x03


def _read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read().strip()
    except OSError:
        return None


def _hex_id(text):
    """"0x10de" as it stands in sysfs, checked, or None."""
    return text.lower() if text and re.fullmatch(r"0x[0-9a-fA-F]{4}", text) else None


def pci_names(path, wanted):
    """{vendor id: name, (vendor id, device id): name} for the ids in `wanted` ({(vendor, device)},
    as ints) from a PCI id list, read line by line."""
    vendors = {v for v, _ in wanted}
    names, vendor = {}, None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            # The list of device classes follows every vendor's.
            if line.startswith("C "):
                break
            if not line.startswith("\t"):
                try:
                    vendor = int(line[:4], 16)
                except ValueError:
                    vendor = None
                    continue
                if vendor in vendors:
                    names[vendor] = line[4:].strip()
                else:
                    vendor = None
            elif vendor is not None and not line.startswith("\t\t"):
                try:
                    device = int(line[1:5], 16)
                except ValueError:
                    continue
                if (vendor, device) in wanted:
                    names[(vendor, device)] = line[5:].strip()
    return names


def adapters(devices=PCI_DEVICES, id_lists=PCI_IDS):
    """(the display adapters the kernel lists, why a part of them is unknown or None): each with its
    slot, ids, subsystem, names from the first PCI id list there is, the kernel driver bound to it and
    whether the firmware booted on it. None and why when the PCI devices cannot be listed."""
    try:
        slots = sorted(os.listdir(devices))
    except OSError as e:
        return None, "the PCI devices cannot be listed (%s: %s)" % (devices, e.strerror)
    found = []
    for slot in slots:
        folder = os.path.join(devices, slot)
        kind = _read(os.path.join(folder, "class")) or ""
        try:
            if int(kind, 16) >> 16 != _DISPLAY_CLASS:
                continue
        except ValueError:
            continue
        vendor, device = _hex_id(_read(os.path.join(folder, "vendor"))), _hex_id(_read(os.path.join(folder, "device")))
        if vendor is None or device is None or not re.fullmatch(r"[0-9a-f]{4,8}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7]",
                                                                slot.lower()):
            continue
        sub_vendor = _hex_id(_read(os.path.join(folder, "subsystem_vendor")))
        sub_device = _hex_id(_read(os.path.join(folder, "subsystem_device")))
        try:
            driver = os.path.basename(os.readlink(os.path.join(folder, "driver")))
        except OSError:
            driver = None
        boot_vga = _read(os.path.join(folder, "boot_vga"))
        found.append({"slot": slot.lower(), "vendor_id": vendor, "device_id": device,
                      "subsystem": "%s:%s" % (sub_vendor, sub_device) if sub_vendor and sub_device else None,
                      "vendor": None, "device": None, "driver": driver,
                      "boot_vga": None if boot_vga not in ("0", "1") else boot_vga == "1"})
        if len(found) == ADAPTERS_LIMIT:
            break
    if not found:
        return found, None
    wanted = {(int(a["vendor_id"], 16), int(a["device_id"], 16)) for a in found}
    for path in id_lists:
        try:
            names = pci_names(path, wanted)
        except OSError:
            continue
        for a in found:
            v, d = int(a["vendor_id"], 16), int(a["device_id"], 16)
            a["vendor"], a["device"] = names.get(v), names.get((v, d))
        return found, None
    return found, "no PCI id list names the adapters (looked for %s)" % ", ".join(id_lists)


# ---------------------------------------------------------------- the X server's video driver

# Servers that drive no video hardware of their own: a frame buffer in memory, another server's
# window, a compositor's surface.
NO_VIDEO_DRIVER = ("Xvfb", "Xwayland", "Xephyr", "Xnest", "Xvnc")
XORG_LOG_LIMIT = 16 << 20


def program_of(pid):
    """The name of process `pid`'s program (its comm, else its file's name), or None."""
    name = _read("/proc/%d/comm" % pid)
    if name:
        return name
    try:
        return os.path.basename(os.readlink("/proc/%d/exe" % pid)) or None
    except OSError:
        return None


def _log_lines(path):
    read = 0
    with open(path, errors="replace") as f:
        for line in f:
            read += len(line)
            if read > XORG_LOG_LIMIT:
                return
            yield line


def x_driver(display, wait=WAIT, conn=None):
    """(x_driver, why): the X server's video driver and its version, from the log of the server that
    serves `display`, or else the names of its RandR providers; None and why when neither says."""
    why = []
    pid, reason = xserver.server_pid(display, wait)
    if pid is None:
        why.append(reason)
    else:
        program = program_of(pid)
        if program in NO_VIDEO_DRIVER:
            return None, "the X server is %s, which has no video driver" % program
        log, reason = xserver.server_log(pid, display)
        if log is None:
            why.append(reason)
        else:
            try:
                driver = logfacts.xorg_video_driver(_log_lines(log))
            except OSError as e:
                driver, reason = None, "the X server's log %s cannot be read: %s" % (log, e.strerror)
            else:
                reason = "the X server's log %s names no video driver" % log
            if driver is not None:
                return {"name": driver[0], "version": driver[1], "source": "log"}, None
            why.append(reason)
    names, reason = randr.providers(display, wait, conn)
    if names:
        return {"name": ", ".join(names), "version": None, "source": "randr"}, None
    why.append(reason)
    return None, "; ".join(why)


# ---------------------------------------------------------------- what the runs saw

class Seen:
    """What only a run shows, gathered while its tool waits at its final key: every library outside
    the system's stack its runs mapped (each once, in the order first seen), SDL's video driver its
    log names, and the owner of the frame around its window."""

    def __init__(self):
        self.libraries = {}
        self.looked = False
        self.video_driver = None
        self.frame = None
        self.frame_why = "no run showed a window"
        # Once a window was seen framed, or not framed, later runs on the display tell no more.
        self.framing_known = False

    def look(self, conn, pid, log_text=None):
        """Reads what process `pid`, a tool at its final key, shows: its map every time, the rest
        until found."""
        mapped = libraries_of(pid)
        if mapped is not None:
            self.looked = True
            for path, preloaded in mapped:
                self.libraries[path] = self.libraries.get(path, False) or preloaded
        if self.video_driver is None and log_text:
            self.video_driver = logfacts.video_driver(log_text)
        if not self.framing_known and conn is not None:
            self._frame(conn, pid)

    def merge(self, other):
        """Takes in what another runner's runs saw (runs side by side on screens of their own): its
        libraries after these, and the video driver if these have not found it. Not the frame: the
        private screens have no window manager, so only this runner's display tells of one."""
        self.looked = self.looked or other.looked
        for path, preloaded in other.libraries.items():
            self.libraries[path] = self.libraries.get(path, False) or preloaded
        self.video_driver = self.video_driver or other.video_driver

    def _frame(self, conn, pid):
        try:
            owner = conn.frame_owner(session=xserver.session_of(pid))
        except xserver.DisplayLost:
            raise
        except xserver.XError as e:
            self.frame_why = "the frame around the tool's window cannot be told: %s" % e
            return
        if owner is None:
            self.frame_why = "no window of the tool was found on the screen"
            return
        window, client = owner
        self.framing_known = True
        if client == "own":
            self.frame_why = "the tool's window was not framed: no window manager took it"
            return
        if client is None:
            self.frame_why = ("the frame %#x around the tool's window belongs to a client whose process "
                              "the server does not know" % window)
            return
        program = program_of(client)
        if program is None:
            self.frame_why = "the process %d that framed the tool's window has ended" % client
            return
        self.frame = {"name": program, "pid": client, "program": program, "how": "frame owner"}


def window_manager(conn, seen=None):
    """(window_manager, why): the EWMH window manager the display names, or else the program that
    framed a run's window (as `seen` found it)."""
    why = "the root names no EWMH window manager (_NET_SUPPORTING_WM_CHECK)"
    try:
        check = conn.wm_check() if conn is not None else None
    except xserver.XError as e:
        check, why = None, "the window manager cannot be asked for: %s" % e
    if check is not None:
        _, name, pid = check
        if name:
            return {"name": name, "pid": pid, "program": program_of(pid) if pid else None, "how": "ewmh"}, None
        why = "the EWMH window manager's check window has no _NET_WM_NAME"
    if seen is not None and seen.frame is not None:
        return dict(seen.frame), None
    return None, "%s, and %s" % (why, seen.frame_why if seen is not None else "no run was looked at")


def gather(display, private, tool_path, sdl=None, sdl_why=None, tool_version=None, wait=WAIT, conn=None,
           runner=None):
    """The report's "environment". `sdl` (and why it is None) comes from
    sdl_of_process while a run is alive; the sweep calls that during its first run. The X facts
    come from `conn`, the sweep's own connection, or else from one opened for them. `runner`
    (runs.Runner) brings what its runs saw: the SDL 2 under the library, the other libraries
    mapped, SDL's video driver and the frame around the tool's window."""
    env = host_facts()
    missing = {}
    server, screen, x_why = x_facts(display, wait, conn)
    env.update({"x_server": server, "display": {"name": display, "private": bool(private), "screen": screen},
                "sdl": sdl, "tool": {"path": tool_path, "version": tool_version}})
    if server is None or screen is None:
        missing["x_server" if server is None else "display"] = x_why
    env["adapters"], why = adapters()
    if why:
        missing["adapters"] = why
    if server is None:
        env["x_driver"], env["window_manager"] = None, None
        missing["x_driver"] = missing["window_manager"] = "the X server could not be asked"
    else:
        env["x_driver"], why = x_driver(display, wait, conn)
        if why:
            missing["x_driver"] = why
        seen = getattr(runner, "seen", None)
        if conn is not None:
            env["window_manager"], why = window_manager(conn, seen)
        else:
            try:
                with xserver.Connection(display, wait) as own:
                    env["window_manager"], why = window_manager(own, seen)
            except xserver.XError as e:
                env["window_manager"], why = None, str(e)
        if why:
            missing["window_manager"] = why
    _runs_facts(env, missing, sdl, getattr(runner, "library", None), getattr(runner, "seen", None), wait)
    if sdl is None:
        missing["sdl"] = sdl_why or "no run was looked at"
    elif sdl.get("version") is None and sdl_why:
        missing["sdl_version"] = sdl_why
    if tool_version is None:
        missing["tool_version"] = "no log named the tool's version"
    if missing:
        env["missing"] = missing
    return env


def _runs_facts(env, missing, sdl, library, seen, wait):
    """The libraries, the SDL 2 under SDL 1.2 and SDL's video driver, from what the runs saw."""
    if seen is None or not seen.looked:
        env["libraries"] = None
        missing["libraries"] = "no run was looked at while it waited at its final key"
    else:
        listed = [{"path": path, "preloaded": preloaded} for path, preloaded in seen.libraries.items()]
        env["libraries"] = listed[:LIBRARIES_LIMIT]
        if len(listed) > LIBRARIES_LIMIT:
            missing["libraries"] = "%d more libraries than these %d were mapped" % (
                len(listed) - LIBRARIES_LIMIT, LIBRARIES_LIMIT)
    if sdl is None:
        return
    under = (library or {}).get("sdl2")
    if under:
        version, why = sdl2_version(under, wait)
        sdl["sdl2"] = {"path": under, "version": version}
        if why:
            missing["sdl2_version"] = why
    else:
        sdl["sdl2"] = None
        missing["sdl2"] = ("no run was looked at" if library is None or library.get("path") is None else
                           "the runs mapped no SDL 2 or SDL 3 library" + (
                               "" if not sdl.get("compatibility") else " though the library is the layer over it"))
    sdl["video_driver"] = seen.video_driver if seen is not None else None
    if sdl["video_driver"] is None:
        missing["video_driver"] = ("no run was looked at" if seen is None else
                                   "no run's log named SDL's video driver")


if __name__ == "__main__":
    import json
    print(json.dumps(gather(os.environ.get("DISPLAY", ":0"), False, ""), indent=2))
