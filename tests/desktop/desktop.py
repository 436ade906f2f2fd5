"""Shared by the desktop runs: a private Xvfb with or without a window manager (twm), the real
binary on it with its standard input a pipe kept open (so only the screen can end the final
wait), keys typed into its window with xdotool, and the server killed under a run.

Every wait is bounded.
"""
import concurrent.futures
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hostile"))
import harness as h  # noqa: E402
import hostile as t  # noqa: E402
from test_terminal import SHELL, process_state  # noqa: E402

# Xvfb has only its built-in "fixed" font; twm asks the user to place each new window unless told
# to place it itself. Alt+F4 closes the window under the pointer, as a desktop's close does.
TWMRC = """TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
RandomPlacement
NoGrabServer
"F4" = m : window|title|frame : f.delete
"""

X_TIMEOUT = 30


def require_tools(test):
    for command, package in (("Xvfb", "xvfb"), ("twm", "twm"), ("xdotool", "xdotool")):
        t.require(test, command, package)


class Desktop(h.Xvfb):
    """A private Xvfb; with `wm`, twm runs on it too."""

    def __init__(self, wm, width=1024, height=768):
        super().__init__(width, height)
        self.wm = wm
        self.twm = None
        self.rc_dir = None

    def __enter__(self):
        super().__enter__()
        if self.wm:
            self.rc_dir = tempfile.mkdtemp(prefix="talvorin-twm-")
            rc = os.path.join(self.rc_dir, "twmrc")
            with open(rc, "w") as f:
                f.write(TWMRC)
            self.twm = subprocess.Popen(["twm", "-f", rc], env=dict(os.environ, DISPLAY=self.display),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # twm has taken the screen once it owns the root's redirection: its icon manager is there.
            self.wait_until("twm started", lambda: b"TWM Icon Manager" in self.x(["xwininfo", "-root", "-tree"]))
        return self

    def __exit__(self, *exc):
        if self.twm is not None and self.twm.poll() is None:
            self.twm.terminate()
            try:
                self.twm.wait(10)
            except subprocess.TimeoutExpired:
                self.twm.kill()
                self.twm.wait()
        if self.rc_dir:
            shutil.rmtree(self.rc_dir, True)
        super().__exit__(*exc)

    def x(self, argv, check=True):
        env = dict(os.environ, DISPLAY=self.display)
        return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              timeout=X_TIMEOUT, check=check).stdout

    def wait_until(self, what, condition, timeout=X_TIMEOUT):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("no %s within %d s" % (what, timeout))
            time.sleep(0.05)

    def windows_of(self, pid):
        """The top-level windows the process has named itself on (SDL sets its process id)."""
        out = self.x(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        return [w for w in out.decode().split()]

    def shows_picture(self, pid):
        """Whether the window of process `pid` shows anything but black: a flip of the tool's
        has reached the server."""
        with h.xserver.Connection(self.display) as c:
            window = c.find_window(pid=pid)
            if window is None or not window.shown[2] or not window.shown[3]:
                return False
            return any(c.grab(*window.shown).data)

    def type_key(self, window, key="space"):
        """A key pressed with the pointer on the window and the window focused, as a user does."""
        self.x(["xdotool", "mousemove", "--window", window, "20", "20"])
        self.x(["xdotool", "windowfocus", window], check=False)
        self.x(["xdotool", "key", key])

    def close_window(self, window):
        """The window manager's close (Alt+F4 in the twmrc above), with the pointer on the window."""
        self.point_at(window)
        self.close_pointed()

    def point_at(self, window):
        self.x(["xdotool", "mousemove", "--window", window, "20", "20"])

    def close_pointed(self):
        """The close of the window under the pointer."""
        self.x(["xdotool", "key", "alt+F4"])


class Running(t.Started):
    """The binary on `display`, its first key given, its standard input kept open and empty."""

    def __init__(self, args, display):
        super().__init__(args, t.new_directory(), where=display)
        self.at_prompt()
        self.proc.stdin.write(b"k")
        self.proc.stdin.flush()

    def at_final_wait(self):
        self.wait_for("frame-rate line in the log", lambda: h.frame_rate_logged(t.read_log(self.directory) or ""))

    def end(self, timeout=None):
        """Waits for the end without giving a key; the Result."""
        try:
            self.proc.wait(timeout or h.RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the run did not end without a key from the terminal\n" + self.result().describe())
        self.proc.stdin.close()
        return self.result()


class OnTerminal:
    """The binary on `display` under a job-control shell on a fresh pseudo-terminal, so Ctrl-Z
    typed there stops it as a user's shell would; SIGCONT to `pid` is fg."""

    def __init__(self, args, display):
        self.master, self.slave = os.openpty()
        self.directory = t.new_directory()
        self.output = b""
        self.shell = subprocess.Popen([sys.executable, "-c", SHELL, os.ttyname(self.slave), h.BIN] + list(args),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, cwd=self.directory,
                                      env=t.environment(display), start_new_session=True)
        ready, _, _ = select.select([self.shell.stdout], [], [], h.RUN_TIMEOUT)
        if not ready:
            self.close()
            raise AssertionError("the shell did not start the tool")
        self.pid = int(self.shell.stdout.readline())

    def log(self):
        return t.read_log(self.directory) or ""

    def wait_for(self, what, condition):
        deadline = time.monotonic() + h.RUN_TIMEOUT
        while not condition():
            if self.shell.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("no %s (status %r)\n%s\n--- log ---\n%s" % (
                    what, self.shell.poll(), t.decode(self.output), self.log()))
            ready, _, _ = select.select([self.master], [], [], 0.02)
            if ready:
                try:
                    self.output += os.read(self.master, 65536)
                except OSError:
                    pass

    def raw(self):
        """The tool's key read is under way: echo and line editing are off."""
        return not termios.tcgetattr(self.slave)[3] & (termios.ECHO | termios.ICANON)

    def type(self, keys):
        os.write(self.master, keys)

    def stopped(self):
        return process_state(self.pid) == "T"

    def end(self):
        """The run's exit status once it has ended."""
        self.shell.wait(h.RUN_TIMEOUT)
        return self.shell.returncode

    def close(self):
        if self.shell.poll() is None:
            os.killpg(self.shell.pid, signal.SIGKILL)
            self.shell.wait()
        self.shell.stdout.close()
        os.close(self.master)
        os.close(self.slave)
        t.remove_tree(self.directory)


def side_by_side(function, cases, workers=4):
    """function(case) for every case, a few at a time; returns the results in case order and
    raises the first failure."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(function, cases))


REFRESH = re.compile(r"Measured refresh rate = (\d+\.\d) Hz")


def refresh_figure(log):
    """The log's refresh rate in Hz, or None when it holds the zero-difference text."""
    for line in (log or "").split("\n"):
        m = REFRESH.fullmatch(line)
        if m:
            return float(m.group(1))
    return None


def kill_server(desktop):
    desktop.proc.send_signal(signal.SIGKILL)
    desktop.proc.wait(X_TIMEOUT)
