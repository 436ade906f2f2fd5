"""Shared helpers for the end-to-end tests: run the real binary in a fresh
directory, compare whole transcripts, start a private Xvfb and grab the
tool's window (the X side is the sweep's, tools/talvorin_sweep/xserver.py; the
pictures are judged by each test's own model).

Every wait is bounded.
"""
import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from talvorin_sweep import xserver  # noqa: E402

BIN = os.environ.get("TALVORIN_BIN", "")
SANITIZE = os.environ.get("TALVORIN_SANITIZE", "0").upper() in ("1", "ON", "TRUE", "YES")
# Sanitized builds run several times slower; every bound below scales with this.
SLOW = 4 if SANITIZE else 1
RUN_TIMEOUT = 60 * SLOW

TITLE = "Quelmar driver test 1.47"
LOG_NAME = "TALVORIN.LOG"


def main():
    """Run the file's tests; the process status is non-zero on any failure."""
    if not BIN or not os.access(BIN, os.X_OK):
        print("TALVORIN_BIN does not name an executable: %r" % BIN, file=sys.stderr)
        sys.exit(2)
    unittest.main(verbosity=2)


# ---------------------------------------------------------------- runs

class Result:
    """What one run left behind."""

    def __init__(self, args, status, stdout, stderr, log, directory, elapsed_ms):
        self.args = args
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.log = log
        self.directory = directory
        self.elapsed_ms = elapsed_ms

    def describe(self):
        return "run %r: status %r\n--- stdout ---\n%s--- log ---\n%s--- stderr ---\n%s" % (
            self.args, self.status, self.stdout,
            self.log if self.log is not None else "(no log file)\n", self.stderr)


def _environment(display):
    env = dict(os.environ)
    for name in ("DISPLAY", "XAUTHORITY", "SDL_VIDEODRIVER", "TALVORIN_BIN"):
        env.pop(name, None)
    if display is None:
        env["SDL_VIDEODRIVER"] = "dummy"
    else:
        env["DISPLAY"] = display
    sanitizer_options(env)
    return env


# A sanitizer's report ends the run with a status of its own, so a memory error never passes as 1.
SANITIZER_STATUS = 86


def sanitizer_options(env):
    """Set the sanitizer build's options in `env`."""
    if SANITIZE:
        # SDL and Xlib keep memory until exit; leaks there are not ours to report.
        env["ASAN_OPTIONS"] = "detect_leaks=0:exitcode=%d" % SANITIZER_STATUS
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:exitcode=%d" % SANITIZER_STATUS


def valgrind_suppressions(*own):
    """memcheck's options for what lies in the libraries: --suppressions= for the files in `own`
    and every *.supp file of the folder that TALVORIN_SUPPRESSIONS names (the libraries' own
    reports, release by release) when it is there, and stacks deep enough for them to match (SDL 2
    under the compatibility library calls Mesa some 30 frames below the tool)."""
    files = list(own)
    folder = os.environ.get("TALVORIN_SUPPRESSIONS", "")
    if folder and os.path.isdir(folder):
        files += sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".supp"))
    return ["--num-callers=40"] + ["--suppressions=" + path for path in files]


def _decode(data):
    # The tool's text is 8-bit; latin-1 maps every byte to one character.
    return data.decode("latin-1")


def _read_log(directory):
    path = os.path.join(directory, LOG_NAME)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return _decode(f.read())


def _new_directory(files):
    directory = tempfile.mkdtemp(prefix="talvorin-e2e-")
    atexit.register(shutil.rmtree, directory, True)
    for name, content in (files or {}).items():
        path = os.path.join(directory, name)
        if content is None:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode("latin-1"))
    return directory


def run_tool(args, keys=b"  ", display=None, files=None, env=None, timeout=None):
    """Run the binary once in a fresh directory with `keys` on a pipe.

    `files` maps names to contents (None makes a directory); `display` is an
    X display name, or None for SDL's dummy driver.
    """
    directory = _new_directory(files)
    environment = _environment(display)
    environment.update(env or {})
    start = time.monotonic()
    proc = subprocess.run([BIN] + list(args), input=keys, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=directory, env=environment,
                          timeout=timeout or RUN_TIMEOUT)
    elapsed_ms = int((time.monotonic() - start) * 1000) + 1
    return Result(list(args), proc.returncode, _decode(proc.stdout), _decode(proc.stderr),
                  _read_log(directory), directory, elapsed_ms)


def _pump(stream, sink):
    sink.append(stream.read())
    stream.close()


def run_with_capture(args, xvfb, keys=b"  ", files=None, timeout=None, look=None, env=None):
    """Run on `xvfb`, and while the tool waits for its second key grab its
    window (or call look(pid) for what it returns). Returns (Result, xserver.Grab)."""
    timeout = timeout or RUN_TIMEOUT
    directory = _new_directory(files)
    start = time.monotonic()
    environment = _environment(xvfb.display)
    environment.update(env or {})
    proc = subprocess.Popen([BIN] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=directory, env=environment)
    out, err = [], []
    pumps = [threading.Thread(target=_pump, args=(proc.stdout, out), daemon=True),
             threading.Thread(target=_pump, args=(proc.stderr, err), daemon=True)]
    for t in pumps:
        t.start()
    image = None
    failure = None
    try:
        proc.stdin.write(keys[:1])
        proc.stdin.flush()
        deadline = start + timeout
        while True:
            log = _read_log(directory) or ""
            if frame_rate_logged(log):
                break
            if proc.poll() is not None:
                failure = "the tool ended before it logged the frame rate"
                break
            if time.monotonic() > deadline:
                failure = "no frame-rate line in the log within %d s" % timeout
                break
            time.sleep(0.02)
        if failure is None:
            image = (look or xvfb.capture_sdl_window)(proc.pid)
        proc.stdin.write(keys[1:])
        proc.stdin.close()
        proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    for t in pumps:
        t.join(timeout)
    elapsed_ms = int((time.monotonic() - start) * 1000) + 1
    result = Result(list(args), proc.returncode, _decode(b"".join(out)), _decode(b"".join(err)),
                    _read_log(directory), directory, elapsed_ms)
    if failure is not None:
        raise AssertionError(failure + "\n" + result.describe())
    return result, image


def frame_rate_logged(log):
    """The last probe line is in the log: the tool is at its final key wait."""
    return any(line.startswith("Measured ") and "FPS" in line or line.startswith("FPS measure error")
               for line in log.split("\n"))


def check_sanitizer(test, result):
    """Under a sanitizer build, fail on any report in stderr."""
    if SANITIZE:
        test.assertNotEqual(result.status, SANITIZER_STATUS, "a sanitizer ended the run\n" + result.describe())
        for marker in ("runtime error", "AddressSanitizer", "LeakSanitizer"):
            test.assertNotIn(marker, result.stderr, result.describe())


# ---------------------------------------------------------------- transcripts

class Pattern:
    """One line matched by a regular expression (for build-dependent text)."""

    def __init__(self, regex, what):
        self.regex = re.compile(regex)
        self.what = what
        self.nlines = 1

    def check(self, lines):
        if self.regex.fullmatch(lines[0]):
            return None
        return "expected %s (/%s/)" % (self.what, self.regex.pattern)

    def __repr__(self):
        return "<%s>" % self.what


class Refresh:
    """The refresh-rate line: 100000 / d for a whole number of ticks d that fits the run."""

    nlines = 1

    def __init__(self, elapsed_ms):
        self.elapsed_ms = elapsed_ms

    def check(self, lines):
        line = lines[0]
        if line == "Refresh rate measure error, zero time difference":
            return None
        m = re.fullmatch(r"Measured refresh rate = (\d+\.\d) Hz", line)
        if not m:
            return "expected a refresh-rate line"
        if not any("%3.1f" % (100000.0 / d) == m.group(1) for d in range(1, self.elapsed_ms + 1)):
            return "no tick count up to %d ms gives %s Hz" % (self.elapsed_ms, m.group(1))
        return None

    def __repr__(self):
        return "<refresh-rate line>"


class FrameRate:
    """The frame-rate lines: frames 100000 / d and speed ((100000 * fb_size) >> 20) / d
    for one whole number of ticks d that fits the run."""

    def __init__(self, fb_size, elapsed_ms):
        self.fb_size = fb_size
        self.elapsed_ms = elapsed_ms
        self.nlines = 2

    def check(self, lines):
        if lines[0] == "FPS measure error, zero time difference":
            self.nlines = 1
            return None
        m1 = re.fullmatch(r"Measured (\d+) FPS \(FrameBuffer>VRAM\)", lines[0])
        m2 = re.fullmatch(r"\(transfer speed (\d+) MB/s\)", lines[1]) if len(lines) > 1 else None
        if not (m1 and m2):
            return "expected the two frame-rate lines"
        fps, speed = int(m1.group(1)), int(m2.group(1))
        moved = (100000 * self.fb_size) >> 20
        for d in range(1, self.elapsed_ms + 1):
            if 100000 // d == fps and moved // d == speed:
                return None
        return "no tick count up to %d ms gives %d FPS and %d MB/s for %d bytes" % (
            self.elapsed_ms, fps, speed, self.fb_size)

    def __repr__(self):
        return "<frame-rate lines for %d bytes>" % self.fb_size


def assert_transcript(test, text, expected, result):
    """Compare a whole text, line by line, with `expected`: exact strings or
    matcher objects. The text must end with a line end after the last line."""
    lines = text.split("\n")
    i = 0
    for n, item in enumerate(expected):
        if isinstance(item, str):
            got = lines[i] if i < len(lines) else None
            if got != item:
                test.fail("line %d: expected %r, got %r\n%s" % (i + 1, item, got, result.describe()))
            i += 1
        else:
            window = lines[i:i + item.nlines]
            error = item.check(window) if window else "text ended"
            if error:
                test.fail("line %d: %s, got %r\n%s" % (i + 1, error, window, result.describe()))
            i += item.nlines
    if lines[i:] != [""]:
        test.fail("after line %d: expected the end of the text after a line end, got %r\n%s"
                  % (i, lines[i:], result.describe()))


def _cpuinfo():
    info = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if not line.strip():
                    break  # the first processor is enough
                key, _, value = line.partition(":")
                info[key.strip()] = value.strip()
    except OSError:
        pass
    return info


class HostSignature:
    """The host line: the vendor from /proc/cpuinfo, the signature decoded into
    the family, model and stepping that the kernel reports, and DOS as the OS."""

    nlines = 1

    def __init__(self, prefix):
        self.prefix = prefix

    def check(self, lines):
        info = _cpuinfo()
        vendor = info.get("vendor_id", "")
        m = re.fullmatch(re.escape(self.prefix) + r"([0-9A-F]+)h, host OS: DOS", lines[0])
        if not m:
            return "expected %r, a signature in upper-case hexadecimal, 'h, host OS: DOS'" % self.prefix
        signature = int(m.group(1), 16)
        if "vendor_id" not in info:
            return None if signature == 0 and vendor == "" else "expected signature 0 without CPUID"
        family = (signature >> 8) & 0xF
        if family == 0xF:
            family += (signature >> 20) & 0xFF
        model = (signature >> 4) & 0xF
        if family >= 6:
            model += ((signature >> 16) & 0xF) << 4
        stepping = signature & 0xF
        want = (int(info.get("cpu family", -1)), int(info.get("model", -1)),
                int(info.get("stepping", "-1")) if info.get("stepping", "").isdigit() else stepping)
        if (family, model, stepping) != want:
            return "signature %Xh decodes to family %d model %d stepping %d, /proc/cpuinfo says %r" % (
                signature, family, model, stepping, want)
        return None

    def __repr__(self):
        return "<host line %r...>" % self.prefix


def host_console():
    return HostSignature("Host CPU: %s " % _cpuinfo().get("vendor_id", ""))


def host_log():
    return HostSignature("Host CPU id: ")


def banner():
    return [
        "",
        Pattern(re.escape(TITLE) + r" \S.*", "title and copyright notice"),
        Pattern(r"Compiled by GCC \S.* at \d\d:\d\d:\d\d, [A-Z][a-z]{2} [ \d]\d \d{4}",
                "compiler line"),
        host_console(),
        Pattern(r"This program will create TALVORIN\.LOG please send it to author: \S+",
                "log notice with the contact address"),
        "",
    ]


SYNTAX = [
    "Syntax: TALVORIN W H BPP BS|LFB [MTRRWC]",
    "probe VESA videomode WxH/BPP BankSwitched or Linear FrameBuffer",
    "and try to enable MTRR Write-Combining on P6+/K7+ systems if 'MTRRWC' given.",
    "note: Write-Combining set works under pure DOS only, Windows usually enable it.",
    "",
]


def adapter(driver):
    """The adapter description as SDL fills it: the video memory is what the library the tool
    loads reports on that driver (the classic library none, the compatibility library a fixed
    amount)."""
    import sdl12  # noqa: E402  (it imports this module)
    return [
        "SDL VBE 2.0 wrapper [%d kB]" % sdl12.library().video_memory_kb(driver),
        "Simple DirectMedia Layer 1.2.15",
        Pattern(r"\S+", "the library's web address"),
        driver,
        "OEM software revision 1.0",
        "VBE/AF version 0.0",
    ]


def probe_console(width, height, bpp, fullscreen, driver, mtrr=False):
    """The probe's console lines up to and including the first key wait."""
    return (["Probing SDL videomode %ux%u/%u, %s" % (width, height, bpp,
                                                     "FullScreen" if fullscreen else "Windowed")]
            + adapter(driver)
            + (["MTRR Write-Combining set allowed"] if mtrr else [])
            + ["(0 VESA videomodes available)", "", "press any key to continue..."])


def verdict(width, height, bpp, ok, log_ok=True):
    return ["VESA videomode %ux%u/%u (0h) test: %s" % (width, height, bpp, "OK." if ok else "failed."),
            "File TALVORIN.LOG was written to current directory." if log_ok
            else "File TALVORIN.LOG write error!"]


def log_end(width, height, bpp, ok):
    """The log's last line: the console's verdict."""
    return verdict(width, height, bpp, ok)[:1]


def log_header(driver):
    return (["Generated by " + TITLE, host_log()] + adapter(driver)
            + ["0 videomodes available on this card", "", ""])


def log_probe(fb_size, fullscreen, elapsed_ms):
    """The probe's log lines of a completed test."""
    if fullscreen:
        frame_buffer = ["LFB Selector = 0h", "LFB PhysBasePtr = 0h"]
    else:
        frame_buffer = ["WinFuncPtr = 0000:0000h", "WinGranularity = 0 kB", "NumBanks = 0", "LastSize = 0 B"]
    return (["VideoModeNumber = 0h", "%u B allocated for FrameBuffer" % fb_size] + frame_buffer
            + [Refresh(elapsed_ms), FrameRate(fb_size, elapsed_ms)])


# ---------------------------------------------------------------- Xvfb and the grab

class Xvfb:
    """A private X server (the sweep's own way of starting one); stopped when the block ends
    or the process exits."""

    def __init__(self, width=1024, height=768, depth=24):
        self.size = "%dx%dx%d" % (width, height, depth)
        self._screen = (width, height, depth)
        self.server = None
        self.proc = None
        self.display = None

    def __enter__(self):
        try:
            self.server = xserver.start_private(*self._screen, timeout=30)
        except xserver.XError as e:
            raise RuntimeError(str(e)) from None
        atexit.register(self.server.stop)
        self.proc = self.server.proc
        self.display = self.server.display
        return self

    def __exit__(self, *exc):
        self.server.stop()

    def capture_sdl_window(self, pid):
        """The raw grab of the window that process `pid` draws into (found by its owner, not by
        its place in the tree): pixel(x, y) gives its channel values at the screen's precision."""
        with xserver.Connection(self.display) as c:
            window = c.find_window(pid=pid)
            if window is None:
                raise AssertionError("process %d has no viewable window: %r" % (pid, c.windows()))
            if window.shown != window.rect or window.covers:
                raise AssertionError("the window is not wholly on screen: %r" % window)
            return c.grab(*window.rect)
