"""Which SDL 1.2 the tool really loads, and what that library itself reports.

Two libraries answer to the name libSDL-1.2.so.0: the classic SDL 1.2 (1.2.15, Debian 12) and
the compatibility library over SDL 2 (1.2.50 and later: Debian 13, Fedora, Arch, Ubuntu, and
tests/e2e/displays.py unpacks Debian 12's 1.2.60). The tests expect each one's documented
behaviour; the facts that a library reports about itself (the video memory, the text of a failed
start) are read from the very file the tool mapped, in a child process that loads it with ctypes,
never copied into the tests.

    library()                     the library the tool loads with this process's environment
    library().compat              True for the compatibility library
    library().video_memory_kb(d)  what SDL_GetVideoInfo says on driver d ("dummy", "x11", ...)
    library().init_error(env)     SDL_GetError after a failed SDL_Init in the environment env
    library().desktop_size(d), depth_for_zero(d), has_depth(bpp): what zeros and odd depths become
"""
import os
import subprocess
import sys

import harness as h

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from talvorin_sweep import environment  # noqa: E402  (the sweep's reading of /proc/PID/maps)

# The first version of the compatibility library; the classic line ended at 1.2.15.
COMPAT_FROM = (1, 2, 50)
WAIT = 30 * h.SLOW

# The facts come back on a line of their own: a text-mode driver may write to standard output too.
MARK = "SDL12-FACTS "
_CHILD = r"""
import ctypes, sys
class VideoInfo(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint32), ("video_mem", ctypes.c_uint32), ("vfmt", ctypes.c_void_p),
                ("current_w", ctypes.c_int), ("current_h", ctypes.c_int)]
lib = ctypes.CDLL(sys.argv[1])
lib.SDL_GetError.restype = ctypes.c_char_p
lib.SDL_GetVideoInfo.restype = ctypes.POINTER(VideoInfo)
if lib.SDL_Init(0x20) < 0:
    out = "error " + lib.SDL_GetError().decode("latin-1")
else:
    info = lib.SDL_GetVideoInfo().contents
    # SDL_PixelFormat: its palette pointer, then BitsPerPixel.
    bpp = ctypes.cast(info.vfmt, ctypes.POINTER(ctypes.c_uint8))[ctypes.sizeof(ctypes.c_void_p)]
    out = "ok %d %d %d %d" % (info.video_mem, info.current_w, info.current_h, bpp)
    lib.SDL_Quit()
sys.stdout.write("\n%s%s\n" % (sys.argv[2], out))
"""


class Library:
    def __init__(self, path, version):
        self.path = path
        self.version = version
        self.compat = version >= COMPAT_FROM
        self.name = "compat" if self.compat else "classic"
        self._facts = {}
        self._started = {}

    def version_text(self):
        return "%d.%d.%d" % self.version

    def __repr__(self):
        return "<SDL %s, %s library, %s>" % (self.version_text(), self.name, self.path)

    def facts(self, env):
        """("ok", video_mem, current_w, current_h, the display format's bits per pixel) or
        ("error", text) of SDL_Init in `env`."""
        key = tuple(sorted((k, v) for k, v in env.items() if k in ("DISPLAY", "SDL_VIDEODRIVER", "TERM")))
        if key not in self._facts:
            done = subprocess.run([sys.executable, "-c", _CHILD, self.path, MARK], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=WAIT)
            lines = [line[len(MARK):] for line in done.stdout.decode("latin-1").split("\n") if line.startswith(MARK)]
            if not lines:
                raise AssertionError("loading %s in a child told nothing (status %d): %s" % (
                    self.path, done.returncode, done.stderr.decode("latin-1", "replace")[-500:]))
            word, _, rest = lines[-1].partition(" ")
            self._facts[key] = (word, rest) if word == "error" else (word,) + tuple(int(v) for v in rest.split())
        return self._facts[key]

    def started(self, driver):
        """The facts of a start on `driver`; x11 is started on a private screen of its own."""
        if driver in self._started:
            return self._started[driver]
        env = _clean_environment()
        if driver == "x11":
            with h.Xvfb() as x:
                env["DISPLAY"] = x.display
                facts = self.facts(env)
        else:
            env["SDL_VIDEODRIVER"] = driver
            # A text-mode driver (caca) starts only with a terminal type; which one does not matter.
            env["TERM"] = env.get("TERM") or "xterm"
            facts = self.facts(env)
        if facts[0] != "ok":
            raise AssertionError("%r does not start on %s: %s" % (self, driver, facts[1]))
        self._started[driver] = facts
        return facts

    def video_memory_kb(self, driver):
        return self.started(driver)[1]

    def desktop_size(self, driver):
        """The desktop's width and height (0 where the driver knows none)."""
        return self.started(driver)[2:4]

    def depth_for_zero(self, driver):
        """The depth a request for depth 0 gets: the classic library the display's own, the
        compatibility library 16 for a display of 16 bits or fewer and 32 above."""
        depth = self.started(driver)[4]
        if self.compat:
            return 16 if depth <= 16 else 32
        return depth

    def has_depth(self, bpp):
        """Whether the library has surfaces of `bpp` bits at all: the classic library leaves that
        to the driver, the compatibility library has 8, 16, 24 and 32 bits (and 0, its choice) only."""
        return bpp in (0, 8, 16, 24, 32) if self.compat else True

    def init_error(self, env):
        """The text SDL_GetError gives when SDL_Init fails in `env` (the tool's environment)."""
        facts = self.facts(env)
        if facts[0] != "error":
            raise AssertionError("%r starts in %r, where the test expects it to fail" % (self, env))
        return facts[1]


def _clean_environment():
    env = dict(os.environ)
    for name in ("DISPLAY", "XAUTHORITY", "SDL_VIDEODRIVER", "TALVORIN_BIN"):
        env.pop(name, None)
    return env


_loaded = {}


def library():
    """The SDL 1.2 the tool maps with this process's LD_LIBRARY_PATH and LD_PRELOAD: a tiny run on
    the dummy driver is looked at in its first key wait, as the sweep looks at its runs."""
    key = (os.environ.get("LD_LIBRARY_PATH"), os.environ.get("LD_PRELOAD"))
    if key not in _loaded:
        env = _clean_environment()
        env["SDL_VIDEODRIVER"] = "dummy"
        h.sanitizer_options(env)
        directory = h._new_directory(None)
        proc = subprocess.Popen([h.BIN, "1", "1", "8", "BS"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, cwd=directory, env=env)
        try:
            sdl, why = environment.sdl_of_process(proc.pid, wait=WAIT)
        finally:
            try:
                proc.communicate(b"  ", timeout=h.RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if sdl is None or sdl.get("version") is None:
            raise AssertionError("cannot tell which SDL 1.2 the tool loads: %s" % why)
        _loaded[key] = Library(sdl["path"], tuple(int(v) for v in sdl["version"].split(".")))
    return _loaded[key]


SKIPPED = 77  # ctest lists a script that ends with this status as skipped


def classic_or_skip():
    """End a script that judges the classic library with SKIPPED where the tool loads the other."""
    if h.BIN and library().compat:
        print("SKIPPED: the tool loads %r, not the classic library" % library())
        sys.exit(SKIPPED)
