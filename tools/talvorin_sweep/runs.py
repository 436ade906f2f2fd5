"""One run of the tool: started in a process group of its own with a time limit, its
log followed until the tool waits for its final key, its window grabbed then, and
nothing it started left behind."""
import os
import select
import signal
import subprocess
import time

from . import Refusal, check, environment, tooltext, weston, xserver
from .modes import Mode
from .results import INTERRUPTED

# How often the log is looked at while a run goes on: the capture waits for its last line.
POLL = 0.001


class Stop:
    """Ctrl-C and termination: the run in progress is ended, the report of what was done is written."""

    def __init__(self):
        self.status = None
        self.proc = None

    def handler(self, signum, _frame):
        if self.status is None:
            self.status = INTERRUPTED if signum == signal.SIGINT else 128 + signum
        if self.proc is not None:
            end_group(self.proc)


def end_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def run_environment(display, private, compositor=None, native=False):
    """The caller's environment without what would send SDL elsewhere than the display checked:
    through XWayland no Wayland socket (SDL 3 would prefer it), natively no X display."""
    env = {k: v for k, v in os.environ.items()
           if k != "SDL_VIDEODRIVER" and not k.startswith("SDL_VIDEO_") and k != "TALVORIN_SWEEP_TOOL"
           and k not in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
    env["DISPLAY"] = display
    if private:
        env.pop("XAUTHORITY", None)
    if compositor is not None and native:
        env.pop("DISPLAY")
        env.update(compositor.environment(native=True))
    return env


def capturer(compositor, native):
    """How a run's picture is taken: from the X server, or what the Wayland compositor shows
    (XWayland's root window holds none of it)."""
    if compositor is None:
        return capture
    take = weston.capture_native if native else weston.capture_run
    return lambda conn, proc, job: take(compositor, conn, proc, job)


def send_keys(proc, keys):
    """Writes to the run's input; a run that has ended or closed it is not an error."""
    try:
        proc.stdin.write(keys)
        proc.stdin.flush()
    except (BrokenPipeError, ValueError):
        pass


def _close_input(proc):
    # A key left in the buffer of a run that has already ended fails once more on closing.
    try:
        proc.stdin.close()
    except BrokenPipeError:
        pass


class Runner:
    """Runs the tool, mode by mode, on one display. `library` ({"path", "compatibility", "sdl2"}),
    while its path is None, gets the SDL library the first run that shows a picture mapped; `seen`
    (environment.Seen) what every run that shows one mapped, its log's video driver and the frame
    around its window."""

    def __init__(self, conn, tool, env, limit, stop, take=None):
        self.conn, self.tool, self.env, self.limit, self.stop = conn, tool, env, limit, stop
        self.take = take or capture
        self.library = {"path": None, "compatibility": None, "sdl2": None}
        self.seen = environment.Seen()

    def run(self, mode, folder):
        """Runs the tool once in `folder`; returns the job for the check. `mode` is a Mode or
        (width, height, bpp, full screen)."""
        mode = Mode.of(mode)
        job = {"asked": list(mode), "folder": folder, "status": None, "limit": self.limit, "capture": None,
               "nocapture": None}
        with open(os.path.join(folder, "console.txt"), "wb") as out, \
                open(os.path.join(folder, "stderr.txt"), "wb") as err:
            # A server gone since the last run is noticed before another run starts.
            self.conn.look()
            start = time.monotonic()
            try:
                proc = subprocess.Popen([self.tool] + mode.argv, cwd=folder, stdin=subprocess.PIPE, stdout=out,
                                        stderr=err, env=self.env, start_new_session=True)
            except OSError as e:
                raise Refusal("cannot start %s: %s" % (self.tool, e.strerror)) from None
            self.stop.proc = proc
            try:
                self._drive(proc, job, start + self.limit)
            finally:
                self.stop.proc = None
                if proc.poll() is None:
                    end_group(proc)
                    proc.wait()
                # Nothing the run started outlives it.
                end_group(proc)
            job["seconds"] = round(time.monotonic() - start, 3)
        if os.path.getsize(os.path.join(folder, "stderr.txt")) == 0:
            os.unlink(os.path.join(folder, "stderr.txt"))
        return job

    def _drive(self, proc, job, deadline):
        # The first key at once: nobody is at the keyboard, and the tool discards it.
        send_keys(proc, b" ")
        log_path = os.path.join(job["folder"], "TALVORIN.LOG")
        log, pending, waiting = None, b"", True
        # Readable the moment the run ends: no wait for its end lasts longer than the end itself.
        ended = os.pidfd_open(proc.pid)
        server = self.conn.fileno()
        try:
            while True:
                # Before the exit status: the signal handler has just ended the run.
                if self.stop.status is not None:
                    job["interrupted"] = True
                    return
                status = proc.poll()
                if status is not None:
                    job["status"] = status
                    break
                left = deadline - time.monotonic()
                if left <= 0:
                    end_group(proc)
                    proc.wait()
                    job["status"] = None
                    break
                if waiting:
                    if log is None:
                        log = check.open_regular(log_path)
                    if log is not None:
                        pending += log.read() or b""
                        *lines, pending = pending.split(b"\n")
                        if any(tooltext.FRAME_RATE_LINE.match(line.decode("latin-1")) for line in lines):
                            # The tool now waits for its final key, showing its last picture.
                            self.take(self.conn, proc, job)
                            if self.library["path"] is None:
                                # Now the tool has started SDL: what it mapped is the library in use. Only
                                # the map is read now; the file's version is asked after the runs, in
                                # no run's time.
                                self.library.update(environment.sdl_files(proc.pid))
                            # Its figures are measured: what else it mapped, and whose frame its window
                            # has, are read while it still shows them.
                            self.seen.look(self.conn, proc.pid, _head(log_path))
                            waiting = False
                            send_keys(proc, b" ")
                            _close_input(proc)
                            continue
                # The log is looked at every POLL seconds until the capture, then only the end is awaited.
                # The server is watched too: once it is gone, no run may start on whatever server
                # takes its display number next.
                try:
                    ready, _, _ = select.select([ended, server], [], [], min(left, POLL) if waiting else left)
                except InterruptedError:
                    ready = []
                if server in ready:
                    self.conn.look()
            if waiting:
                job["nocapture"] = "the run ended before its final key wait"
        finally:
            os.close(ended)
            if log is not None:
                log.close()
            _close_input(proc)


def _head(path, size=4096):
    """The first `size` bytes of the run's log as text, or None."""
    log = check.open_regular(path)
    if log is None:
        return None
    with log:
        return log.read(size).decode("latin-1")


# Grabs of a window whose place or covers changed meanwhile, before it is left unjudged.
GRAB_TRIES = 3


def _placing(window):
    return None if window is None else (window.id, window.rect, window.shown, sorted(window.covers))


def capture(conn, proc, job, session=True):
    """The grab of the window of the run's session (or of its process alone) into the job. What
    covers the window is looked at before and after the grab: another program's window that came
    on top meanwhile would otherwise be judged as the tool's picture."""
    def find():
        return conn.find_window(proc.pid) if session else conn.find_window(pid=proc.pid)
    try:
        window = find()
        for _ in range(GRAB_TRIES):
            if window is None:
                job["nocapture"] = "no window of the tool's process is on the screen"
                return
            grab = conn.grab(*window.shown) if window.shown[2] and window.shown[3] else None
            after = find()
            if _placing(after) == _placing(window):
                job["capture"] = {"window": window, "grab": grab, "screen": conn.screen_size()}
                return
            window = after
        job["nocapture"] = ("the windows over the tool's window kept changing while it was captured "
                            "(%d tries)" % GRAB_TRIES)
    except xserver.DisplayLost:
        # Nothing more can be captured: the sweep ends.
        raise
    except xserver.XError as e:
        job["nocapture"] = "capturing the window failed: %s" % e


