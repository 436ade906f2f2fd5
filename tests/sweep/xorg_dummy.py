"""X servers of the maker's tests, on free display numbers (-displayfd) with bounded
waits: Xorg with its `dummy` video driver and a mode list the test sets, and a
plain Xvfb of a given depth.

    with XorgDummy([(800, 600, 60.0), (640, 480, 75.0)]) as x: x.display, x.modelines
"""
import atexit
import os
import select
import shutil
import subprocess
import tempfile
import time

import sweeptest  # noqa: F401  (puts tests/e2e on the path)
import harness

START_WAIT = 30
DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"


def missing():
    """Why the dummy Xorg cannot be started here, or None."""
    if shutil.which("Xorg") is None:
        return "Xorg is not installed (xserver-xorg-core)"
    if not os.path.isfile(DRIVER):
        return "Xorg's dummy video driver is not installed (xserver-xorg-video-dummy)"
    if os.geteuid() != 0:
        # Xorg reads a -config of any path only when it runs as root.
        return "Xorg takes a configuration file from a temporary folder only as root"
    return None


def modeline(width, height, hz):
    """(name, clock MHz, h timings, v timings) of a mode with plain blanking at about `hz`."""
    h = (width, width + 16, width + 96, width + 160)
    v = (height, height + 3, height + 6, height + 30)
    clock = round(h[3] * v[3] * hz / 1e6, 2)
    return "%dx%d_%g" % (width, height, hz), clock, h, v


def claimed_rate(line):
    """The refresh rate a modeline gives: its clock over its totals."""
    _, clock, h, v = line
    return clock * 1e6 / (h[3] * v[3])


def _conf(lines, depth):
    # The output takes its modes from the one monitor named for it (Monitor-DUMMY0).
    monitor = "\n".join('    Modeline "%s" %.2f %d %d %d %d %d %d %d %d +hsync +vsync' % ((name, clock) + h + v)
                        for name, clock, h, v in lines)
    names = " ".join('"%s"' % line[0] for line in lines)
    # Ranges that admit only the test's own modes: the driver offers its
    # built-in VESA modes beside them whenever the monitor takes them (within
    # 1 %), so tests pick rates away from 56, 60, 70, 72, 75 and 85 Hz.
    hsync = ", ".join("%.3f-%.3f" % (k - 0.002, k + 0.002) for k in (clock * 1e3 / h[3] for _, clock, h, _ in lines))
    vsync = ", ".join("%.3f-%.3f" % (r - 0.002, r + 0.002) for r in (claimed_rate(line) for line in lines))
    width = max(line[2][0] for line in lines)
    height = max(line[3][0] for line in lines)
    return """Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "AutoAddGPU" "false"
    Option "DontVTSwitch" "true"
    Option "BlankTime" "0"
EndSection
Section "Device"
    Identifier "card"
    Driver "dummy"
    VideoRam 262144
    Option "Monitor-DUMMY0" "monitor"
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync %s
    VertRefresh %s
    Option "DPMS" "false"
    # Only the modes the test sets: no built-in VESA list beside them.
    Option "DefaultModes" "false"
%s
EndSection
Section "Screen"
    Identifier "screen"
    Device "card"
    Monitor "monitor"
    DefaultDepth %d
    SubSection "Display"
        Depth %d
        Modes %s
        Virtual %d %d
    EndSubSection
EndSection
Section "ServerLayout"
    Identifier "layout"
    Screen "screen"
EndSection
""" % (hsync, vsync, monitor, depth, depth, names, width, height)


class Server:
    """A server started with -displayfd; stopped (as the sweep stops its Xvfb) when
    the block ends or the process exits."""

    def __init__(self, argv, directory=None):
        self.proc = None
        self.display = None
        self.argv = argv
        self.directory = directory or tempfile.mkdtemp(prefix="talvorin-x-")
        self.errors = os.path.join(self.directory, "server.err")

    def __enter__(self):
        read_end, write_end = os.pipe()
        with open(self.errors, "wb") as err:
            self.proc = subprocess.Popen(self.argv + ["-displayfd", str(write_end)], pass_fds=(write_end,),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                         start_new_session=True)
        atexit.register(self._stop)
        os.close(write_end)
        number, deadline = b"", time.monotonic() + START_WAIT
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    self._stop()
                    why = self.why()
                    shutil.rmtree(self.directory, True)
                    raise RuntimeError("%s did not report a display: %s" % (self.argv[0], why))
                number += chunk
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self

    def _stop(self):
        if self.proc is not None:
            harness.xserver.Server(self.proc, self.display).stop()

    def __exit__(self, *exc):
        self._stop()

    def why(self):
        with open(self.errors, errors="replace") as f:
            text = f.read()
        fatal = text.partition("Fatal server error:")[2]
        # Xorg's fatal message comes first; after it only where to get help.
        lines = [line.replace("(EE)", "").strip() for line in (fatal or text).splitlines()]
        lines = [line for line in lines if line]
        return (lines[0] if fatal and lines else " / ".join(lines[-3:])) or "no message"


class XorgDummy(Server):
    """Xorg on the dummy driver with exactly the modes [(width, height, hz), ...], the first current."""

    def __init__(self, modes, depth=24):
        directory = tempfile.mkdtemp(prefix="talvorin-xorg-")
        self.modelines = [modeline(*mode) for mode in modes]
        conf = os.path.join(directory, "xorg.conf")
        with open(conf, "w") as f:
            f.write(_conf(self.modelines, depth))
        empty = os.path.join(directory, "xorg.conf.d")
        os.mkdir(empty)
        super().__init__(["Xorg", "-noreset", "-nolisten", "tcp", "-config", conf, "-configdir", empty,
                          "-logfile", os.path.join(directory, "Xorg.log"), "-novtswitch", "-sharevts"], directory)

    def __exit__(self, *exc):
        super().__exit__(*exc)
        shutil.rmtree(self.directory, True)


class Xvfb(Server):
    def __init__(self, width, height, depth):
        super().__init__(["Xvfb", "-noreset", "-nolisten", "tcp", "-screen", "0", "%dx%dx%d" % (width, height, depth)])

    def __exit__(self, *exc):
        super().__exit__(*exc)
        shutil.rmtree(self.directory, True)


class SilentDisplay:
    """A display that accepts connections and never answers (a stopped server):
    a TCP listener on 127.0.0.1 at 6000 + N for the first free N from `first` on; tests
    that run side by side start at different numbers."""

    def __init__(self, first=90, count=110):
        self.numbers = range(first, first + count)

    def __enter__(self):
        import socket
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        for number in self.numbers:
            try:
                self.sock.bind(("127.0.0.1", 6000 + number))
                break
            except OSError:
                continue
        else:
            self.sock.close()
            raise RuntimeError("no free X display port from %d to %d" % (6000 + self.numbers[0],
                                                                       6000 + self.numbers[-1]))
        self.sock.listen(8)
        self.display = "127.0.0.1:%d" % number
        return self

    def __exit__(self, *exc):
        self.sock.close()
