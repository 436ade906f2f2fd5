"""Where a sweep ran: date, host, kernel, CPU, the X server and its screen, and
the SDL 1.2 library a running tool really mapped, with the version that very
file reports. Every outside query has a time limit: a display that accepts and
never answers, or a library whose loading hangs, costs seconds, not the sweep.

    sdl, why = sdl_of_process(pid)        while a run of the tool waits at its key
    gather(display, private, tool_path, sdl, why, logfacts.tool_version(log)) -> the report's "environment"
    host_facts(), x_facts(display), sdl_library(pid), sdl_version(path): the parts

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

from . import xserver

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


def sdl_library(pid, maps=None):
    """(path, compatibility) of the SDL 1.2 library process `pid` mapped, or (None, None).

    The 1.2 layer over SDL 2 bears the same file name; that it runs over SDL 2
    shows in the same process mapping libSDL2 as well."""
    try:
        with open(maps or "/proc/%d/maps" % pid, errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return None, None
    found, over_sdl2 = None, False
    for line in lines:
        fields = line.split(None, 5)
        if len(fields) < 6 or not fields[5].startswith("/"):
            continue
        path = fields[5]
        if path.endswith(" (deleted)"):
            path = path[:-len(" (deleted)")]
        name = os.path.basename(path)
        if _SDL2.match(name):
            over_sdl2 = True
        elif _SDL12.match(name) and found is None:
            found = path
    return found, (over_sdl2 if found else None)


def _probe(path, wait, python):
    """(version, whether loading it brought SDL 2 along, why)."""
    try:
        done = subprocess.run([python, "-c", _VERSION_CHILD, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=wait, text=True, errors="replace",
                              env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
    except subprocess.TimeoutExpired:
        return None, None, "loading %s did not finish within %g s" % (path, wait)
    text = done.stdout.strip().splitlines()
    if done.returncode == 0 and len(text) == 2 and re.fullmatch(r"\d+\.\d+\.\d+", text[0]):
        return text[0], text[1] == "over SDL 2", None
    last = (done.stderr.strip().splitlines() or ["status %d" % done.returncode])[-1]
    return None, None, "reading the version of %s failed: %s" % (path, last)


def sdl_version(path, wait=WAIT, python=sys.executable):
    """(version, why): what SDL_Linked_Version of the file at `path` says."""
    version, _, why = _probe(path, wait, python)
    return version, why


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


def gather(display, private, tool_path, sdl=None, sdl_why=None, tool_version=None, wait=WAIT, conn=None):
    """The report's "environment". `sdl` (and why it is None) comes from
    sdl_of_process while a run is alive; the sweep calls that during its first run. The X facts
    come from `conn`, the sweep's own connection, or else from one opened for them."""
    env = host_facts()
    server, screen, x_why = x_facts(display, wait, conn)
    env.update({"x_server": server, "display": {"name": display, "private": bool(private), "screen": screen},
                "sdl": sdl, "tool": {"path": tool_path, "version": tool_version}})
    missing = {}
    if server is None or screen is None:
        missing["x_server" if server is None else "display"] = x_why
    if sdl is None:
        missing["sdl"] = sdl_why or "no run was looked at"
    elif sdl.get("version") is None and sdl_why:
        missing["sdl_version"] = sdl_why
    if tool_version is None:
        missing["tool_version"] = "no log named the tool's version"
    if missing:
        env["missing"] = missing
    return env


if __name__ == "__main__":
    import json
    print(json.dumps(gather(os.environ.get("DISPLAY", ":0"), False, ""), indent=2))
