"""Shared by the sweep's tests: the sweep's package on the path, the e2e harness,
the sweep run in a session of its own with a bound on its time, wrappers and
LD_PRELOAD shims around the real binary, and a reader of browser PNGs."""
import csv
import html.parser
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
# The package's parent, the benchmarks' generator of bundles, and the e2e harness.
TOOLS = os.path.join(REPO, "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, os.path.join(TOOLS, "sweep-bench"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import importlib  # noqa: E402
import pkgutil  # noqa: E402

import talvorin_sweep  # noqa: E402

# Tests and helpers that still import the package's modules by their bare names, as when they
# lay on the path one by one, get the package's own (one module each, not a second copy).
for _found in pkgutil.iter_modules(talvorin_sweep.__path__):
    if not _found.name.startswith("_"):
        sys.modules.setdefault(_found.name, importlib.import_module("talvorin_sweep." + _found.name))

import harness as h  # noqa: E402

SWEEP = os.path.join(REPO, "scripts", "sweep")
# Debian's interpreter, the one that sees python3-numpy.
PYTHON = "/usr/bin/python3"


def module(name):
    """The command line of one of the package's modules run on its own (python3 -m), and the
    environment it finds the package in."""
    return ([PYTHON, "-B", "-m", "talvorin_sweep." + name],
            dict(os.environ, PYTHONPATH=TOOLS, PYTHONDONTWRITEBYTECODE="1"))


def environment(tmpdir, display=None):
    """What the sweep runs with in a test: no display of the caller's unless given, working
    files in `tmpdir`, and under a sanitizer build no leak report to change the tool's status."""
    env = dict(os.environ, TMPDIR=tmpdir)
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    if h.SANITIZE:
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    return env


def _session_processes(sid):
    out = subprocess.run(["ps", "-o", "pid=,args=", "-s", str(sid)], stdout=subprocess.PIPE, text=True).stdout
    return [line for line in out.split("\n") if line.strip()]


class Sweep:
    """One run of the sweep in its own session, with a bound on its time. Without `display`
    it takes a private server (--private)."""

    def __init__(self, test, args, out=None, timeout=None, display=None, env=None, cwd=None, private=True):
        self.dir = tempfile.mkdtemp(prefix="talvorin-sweep-test-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.out = out or os.path.join(self.dir, "report")
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        environ = environment(self.tmp, display)
        environ.update(env or {})
        self.argv = ([SWEEP] + (["--private"] if private and not display else []) + ["--out", self.out,
                     "--timeout", str(30 * h.SLOW)] + list(args))
        self.proc = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=environ, start_new_session=True,
                                     cwd=cwd or self.dir)
        self.timeout = timeout or 300 * h.SLOW
        self.lines, self.out_lines = [], []
        self.pumps = [threading.Thread(target=self._read, args=(self.proc.stderr, self.lines), daemon=True),
                      threading.Thread(target=self._read, args=(self.proc.stdout, self.out_lines), daemon=True)]
        for pump in self.pumps:
            pump.start()
        test.addCleanup(self._stop)

    def _stop(self):
        # A failed test must not leave the sweep running.
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        for pump in self.pumps:
            pump.join(30)

    @staticmethod
    def _read(stream, lines):
        for line in stream:
            lines.append(line)

    @property
    def stderr(self):
        return "".join(self.lines)

    def wait_for(self, text, limit=120):
        """Waits, bounded, until the progress shows `text`."""
        deadline = time.monotonic() + limit * h.SLOW
        while text not in self.stderr and self.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        return text in self.stderr

    def finish(self):
        try:
            self.proc.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise AssertionError("the sweep did not end within %d s" % self.timeout)
        for pump in self.pumps:
            pump.join(30)
        return self.proc.returncode

    def left_running(self):
        deadline = time.monotonic() + 5
        while _session_processes(self.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        return _session_processes(self.proc.pid)

    def rows(self):
        with open(os.path.join(self.out, "summary.csv"), newline="") as f:
            return list(csv.DictReader(f))

    def describe(self):
        return "%s\n--- stderr ---\n%s" % (" ".join(self.argv), self.stderr)


def wrapper(test, body):
    """A --tool that is a shell script around the real binary (@BIN@ in `body`)."""
    directory = tempfile.mkdtemp(prefix="talvorin-sweep-tool-")
    test.addCleanup(shutil.rmtree, directory, True)
    path = os.path.join(directory, "tool")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body.replace("@BIN@", h.BIN) + "\n")
    os.chmod(path, 0o755)
    return path


def shim(test, source):
    """An LD_PRELOAD library built from C `source` against SDL 1.2's headers."""
    directory = tempfile.mkdtemp(prefix="talvorin-sweep-shim-")
    test.addCleanup(shutil.rmtree, directory, True)
    with open(os.path.join(directory, "shim.c"), "w") as f:
        f.write(source)
    library = os.path.join(directory, "shim.so")
    cflags = subprocess.run(["sdl-config", "--cflags"], stdout=subprocess.PIPE, text=True, check=True,
                            timeout=30).stdout.split()
    subprocess.run(["cc", "-shared", "-fPIC", "-o", library, os.path.join(directory, "shim.c")] + cflags + ["-ldl"],
                   check=True, timeout=120)
    return library


def preloaded(test, library, extra=""):
    """A --tool that runs the real binary with `library` preloaded; a sanitizer build wants its
    runtime first, the shim goes after it."""
    return wrapper(test, 'ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" %sLD_PRELOAD=%s exec @BIN@ "$@"'
                   % (extra, library))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def read_png(data):
    """Any 8-bit RGB or RGBA PNG without interlace (as a browser writes them) as rows of (r, g, b)."""
    import zlib
    import numpy as np
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", data[pos + 8:pos + 8 + length])
        elif kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("PNG of depth %d, colour type %d, interlace %d" % (depth, colour, interlace))
    n = 3 if colour == 2 else 4
    raw = np.frombuffer(zlib.decompress(idat), dtype=np.uint8).reshape(height, 1 + n * width)
    out = np.zeros((height, n * width), dtype=np.uint8)
    prior = np.zeros(n * width, dtype=np.int64)
    for y in range(height):
        kind, line = raw[y, 0], raw[y, 1:].astype(np.int64)
        if kind == 0:
            row = line
        elif kind == 2:
            row = (line + prior) & 0xFF
        elif kind == 1:
            # Each channel is a running sum along the row.
            row = (np.cumsum(line.reshape(width, n), axis=0) & 0xFF).reshape(-1)
        else:
            row = line.copy()
            for i in range(n * width):
                left = row[i - n] if i >= n else 0
                up = prior[i]
                if kind == 3:
                    row[i] = (row[i] + ((left + up) >> 1)) & 0xFF
                else:
                    row[i] = (row[i] + _paeth(left, up, prior[i - n] if i >= n else 0)) & 0xFF
        out[y] = row
        prior = row
    return out.reshape(height, width, n)[..., :3]


class TableParser(html.parser.HTMLParser):
    """The end of tables, rows, cells and result words, and their text, for the page tests' parsers:
    a subclass's handle_starttag opens them (self.table, self.row, self.cell, self.span)."""

    def handle_endtag(self, tag):
        if tag == "table":
            self.table = None
        elif tag == "tr" and self.row is not None:
            self.table.append(self.row)
            self.row = None
        elif tag in ("td", "th"):
            self.cell = None
        elif tag == "span":
            self.span = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell["text"] += data
        if self.span is not None:
            self.span["text"] += data
