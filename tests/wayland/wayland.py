"""Shared by the Wayland runs: weston nested in a private Xvfb (its X11 back end gives it a seat;
without one, clients crash), with XWayland, a private XDG_RUNTIME_DIR and a socket name of its own;
the SDL 1.2 libraries the tool can run over there; and the tool run through XWayland or as a
native Wayland client of the compatibility library.

Every wait is bounded.
"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "hostile"))
import harness as h  # noqa: E402
import hostile as t  # noqa: E402
import displays  # noqa: E402

START_TIMEOUT = 30
XWAYLAND_LINE = re.compile(r"xserver listening on display (:\d+)")
ZERO_REFRESH = "Refresh rate measure error, zero time difference"
REFRESH = re.compile(r"Measured refresh rate = (\d+\.\d) Hz")


def require_weston(test):
    for command, package in (("Xvfb", "xvfb"), ("weston", "weston"), ("Xwayland", "xwayland")):
        t.require(test, command, package)


class Weston:
    """weston on a private Xvfb; `socket` is its Wayland socket's name in `runtime`, `xdisplay`
    the display XWayland answers on."""

    def __init__(self):
        self.xvfb = h.Xvfb(1024, 768, 24)
        self.runtime = None
        self.proc = None
        self.socket = "talvorin-%d-%d" % (os.getpid(), id(self))
        self.xdisplay = None
        self.log_path = None

    def __enter__(self):
        self.xvfb.__enter__()
        try:
            self.runtime = tempfile.mkdtemp(prefix="talvorin-xdg-")
            os.chmod(self.runtime, 0o700)
            self.log_path = os.path.join(self.runtime, "weston.log")
            env = dict(os.environ, DISPLAY=self.xvfb.display, XDG_RUNTIME_DIR=self.runtime)
            for name in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET"):
                env.pop(name, None)
            with open(self.log_path, "wb") as log:
                self.proc = subprocess.Popen(
                    ["weston", "--backend=x11-backend.so", "--xwayland", "--idle-time=0", "--no-config",
                     "--socket=" + self.socket], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                    env=env, start_new_session=True)
            self.wait_until("weston's socket and XWayland's display", self._ready)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError("weston ended with %r\n%s" % (self.proc.returncode, self.log()))
        m = XWAYLAND_LINE.search(self.log())
        if m:
            self.xdisplay = m.group(1)
        return self.xdisplay and os.path.exists(os.path.join(self.runtime, self.socket))

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def wait_until(self, what, condition, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("no %s within %d s\n%s" % (what, timeout, self.log()))
            time.sleep(0.05)

    def __exit__(self, *exc):
        if self.proc is not None and self.proc.poll() is None:
            # weston's own group: its shell, keyboard and XWayland end with it.
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if self.runtime:
            shutil.rmtree(self.runtime, True)
        self.xvfb.__exit__(*exc)

    def native(self):
        """The environment of a native Wayland client of this weston."""
        return {"WAYLAND_DISPLAY": self.socket, "XDG_RUNTIME_DIR": self.runtime, "SDL_VIDEODRIVER": "wayland"}


def system_library_is_compat():
    try:
        return hasattr(ctypes.CDLL("libSDL-1.2.so.0"), "SDL12COMPAT_GetWindow")
    except OSError:
        return False


def libraries():
    """(name, library directory for LD_LIBRARY_PATH or None for the system's, why it is missing):
    the classic SDL 1.2 where the system has it, and the compatibility library (the system's on
    Debian 13, unpacked into the build tree elsewhere)."""
    if system_library_is_compat():
        return [("classic", None, "the system's SDL 1.2 is the compatibility library"), ("compat", None, None)]
    directory, why = displays.compat_library()
    return [("classic", None, None), ("compat", directory, why)]


def run(args, where, env, library_dir):
    """The tool on `where` (an X display, or t.NO_DISPLAY with `env` naming the compositor)."""
    changes = dict(env)
    if library_dir:
        changes["LD_LIBRARY_PATH"] = library_dir
    return t.run(args, where=where, env=changes)


def refresh_text(log):
    for line in (log or "").split("\n"):
        if line == ZERO_REFRESH or REFRESH.fullmatch(line):
            return line
    return None


def refresh_figure(log):
    m = REFRESH.fullmatch(refresh_text(log) or "")
    return float(m.group(1)) if m else None
