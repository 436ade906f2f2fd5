#!/usr/bin/python3
"""The sweep: runs the tool once per mode, each run in a process group of its own
with a time limit, grabs the tool's own window while it waits for its final key,
judges every picture in a worker process while the next mode runs, and writes
DIR/summary.csv, DIR/index.html and DIR.tar.gz.

scripts/sweep (installed as talvorin-sweep) installs and builds what is missing
and starts this program; it never changes a file it did not write.
"""
import argparse
import concurrent.futures
import ctypes
import datetime
import errno
import fcntl
import hashlib
import multiprocessing
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check  # noqa: E402
import compare  # noqa: E402
import environment  # noqa: E402
import junit  # noqa: E402
import picture  # noqa: E402
import randr  # noqa: E402
import report  # noqa: E402
import xserver  # noqa: E402

VERSION = "1.47"
MARKER = ".talvorin-sweep"
MARKER_TEXT = "This folder is a report of talvorin-sweep; a later sweep with the same --out replaces it.\n"
DEFAULT_OUT = "talvorin-sweep"
DISPLAY_LIMIT = 5.0
# How often the log is looked at while a run goes on: the capture waits for its last line.
POLL = 0.001
WORKERS = 2
# A check should take well under a second; this bounds the wait for the last ones.
CHECK_LIMIT = 300
# Status of the sweep itself.
OK, FAULT, CANNOT, UNJUDGED, INTERRUPTED = 0, 1, 2, 3, 130
WAITED_CFG = ("; crtc.cfg: only the ninth line counts, presentations wait for the X server\n"
              "-\n-\n-\n-\n-\n-\n-\n-\nuse_vsync = 1\n")


class Refusal(Exception):
    """The sweep cannot start or go on; the message says why, the status is 2."""


def default_modes():
    modes = [(320, 200, 8, False)]
    for w, h in ((640, 480), (800, 600), (1024, 768)):
        for bpp in (8, 15, 16, 24, 32):
            modes += [(w, h, bpp, False), (w, h, bpp, True)]
    return modes


MODE = re.compile(r"^([0-9]{1,5})X([0-9]{1,5})X([0-9]{1,3})(?::(LFB|BS))?$")


def parse_mode(text):
    m = MODE.match(text.upper())
    if not m:
        raise Refusal("'%s' is not a mode: write WxHxBPP or WxHxBPP:LFB, for example 800x600x16:LFB" % text)
    w, h, b = (int(v) for v in m.groups()[:3])
    if not (1 <= w <= 65535 and 1 <= h <= 65535 and 1 <= b <= 255):
        raise Refusal("'%s': width and height go from 1 to 65535, bits per pixel from 1 to 255" % text)
    return (w, h, b, m.group(4) == "LFB")


# The depths the tool can be asked for, swept for each of the display's own sizes.
DISPLAY_MODE_BPPS = (8, 15, 16, 24, 32)
# What Xvfb can make a screen of.
SCREEN_DEPTHS = (8, 15, 16, 24, 30)
SCREEN = re.compile(r"^([0-9]{1,5})[xX]([0-9]{1,5})[xX]([0-9]{1,2})$")


def parse_screen(text):
    m = SCREEN.match(text)
    if not m:
        raise Refusal("--screen takes WxHxD, for example 1280x1024x16, not '%s'" % text)
    w, h, d = (int(v) for v in m.groups())
    if not (1 <= w <= xserver.PRIVATE_LIMIT[0] and 1 <= h <= xserver.PRIVATE_LIMIT[1]) or d not in SCREEN_DEPTHS:
        raise Refusal("--screen '%s': width and height go from 1 to %d x %d, the depth is one of %s" % (
            text, xserver.PRIVATE_LIMIT[0], xserver.PRIVATE_LIMIT[1], ", ".join(str(v) for v in SCREEN_DEPTHS)))
    return (w, h, d)


def folder_name(mode):
    # No ':' in folder names: the archive travels to other systems.
    return check.mode_name(*mode).replace(":", "_")


def label(mode):
    return check.describe_mode(mode)


# ---------------------------------------------------------------- the report folder

class Place:
    """Where the report goes: DIR, DIR.tar.gz beside it, and the lock that keeps a second
    sweep out of the same DIR."""

    def __init__(self, out):
        trimmed = out.rstrip("/") or out
        self.base = os.path.basename(trimmed)
        if self.base in ("", ".", "..") or trimmed == "/":
            raise Refusal("--out names a directory of its own, not '%s'" % out)
        self.parent = os.path.dirname(os.path.abspath(trimmed))
        self.out = os.path.join(self.parent, self.base)
        self.archive = self.out + ".tar.gz"
        self.shown = out
        self.lock_fd = None
        digest = hashlib.sha1(os.fsencode(self.base)).hexdigest()[:16]
        self.lock_path = os.path.join(self.parent, ".talvorin-sweep-%s.lock" % digest)

    def check(self):
        """Refuses a DIR or DIR.tar.gz that this program did not write."""
        if not os.path.isdir(self.parent):
            raise Refusal("the directory %s for the report does not exist" % self.parent)
        ours = False
        if os.path.islink(self.out):
            raise Refusal("%s is a symbolic link; give another --out" % self.shown)
        if os.path.lexists(self.out):
            if not os.path.isdir(self.out):
                raise Refusal("%s exists and is not a directory; give another --out or move it away" % self.shown)
            marker = os.path.join(self.out, MARKER)
            ours = os.path.isfile(marker) and not os.path.islink(marker)
            if not ours and os.listdir(self.out):
                raise Refusal("%s exists and is not a report of this program; give another --out or move it away"
                              % self.shown)
        if os.path.lexists(self.archive) and (not ours or not os.path.isfile(self.archive)
                                              or os.path.islink(self.archive)):
            raise Refusal("%s exists and is not the archive of a report of this program; give another --out "
                          "or move it away" % self.archive)

    def lock(self):
        while True:
            try:
                fd = os.open(self.lock_path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o644)
            except OSError as e:
                raise Refusal("cannot write in %s: %s" % (self.parent, e.strerror)) from None
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                os.close(fd)
                raise Refusal("another sweep is writing its report to %s; wait for it or give another --out"
                              % self.shown) from None
            # The holder before us may have removed the file after we opened it: then it is not the lock.
            mine = os.fstat(fd)
            try:
                now = os.stat(self.lock_path, follow_symlinks=False)
            except FileNotFoundError:
                now = None
            if now is not None and (mine.st_dev, mine.st_ino) == (now.st_dev, now.st_ino):
                self.lock_fd = fd
                return
            os.close(fd)

    def unlock(self):
        if self.lock_fd is not None:
            try:
                os.unlink(self.lock_path)
            except OSError:
                pass
            os.close(self.lock_fd)
            self.lock_fd = None

    def publish(self, stage, archive):
        """Puts the complete new report and archive in place of the old ones."""
        old = None
        if os.path.lexists(self.out):
            old = tempfile.mkdtemp(prefix=".talvorin-sweep.old.", dir=self.parent)
            os.rename(self.out, old)
        try:
            os.rename(stage, self.out)
        except OSError:
            if old:
                os.rename(old, self.out)
            raise
        os.rename(archive, self.archive)
        if old:
            shutil.rmtree(old, ignore_errors=True)


def _fsync_path(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def pack(stage, base, parent):
    """DIR.tar.gz of the staged report, written beside it under a temporary name; returns that name."""
    fd, path = tempfile.mkstemp(prefix=".talvorin-sweep.tar.", dir=parent)
    try:
        with os.fdopen(fd, "wb") as f:
            pigz = shutil.which("pigz")
            if pigz:
                # pigz compresses on every core; the pictures are most of the archive.
                # In a session of its own: a Ctrl-C now must not cut the archive short.
                proc = subprocess.Popen([pigz, "-c"], stdin=subprocess.PIPE, stdout=f, stderr=subprocess.PIPE,
                                        start_new_session=True)
                try:
                    with tarfile.open(fileobj=proc.stdin, mode="w|", format=tarfile.PAX_FORMAT) as tar:
                        tar.add(stage, arcname=base)
                finally:
                    proc.stdin.close()
                    err = proc.stderr.read().decode("latin-1", "replace").strip()
                    status = proc.wait()
                if status != 0:
                    raise OSError(errno.EIO, "pigz failed (status %d): %s" % (status, err))
            else:
                with tarfile.open(fileobj=f, mode="w:gz", format=tarfile.PAX_FORMAT, compresslevel=6) as tar:
                    tar.add(stage, arcname=base)
            f.flush()
            os.fsync(f.fileno())
    except BaseException:
        os.unlink(path)
        raise
    os.chmod(path, 0o644)
    return path


# ---------------------------------------------------------------- runs

class Stop:
    """Ctrl-C and termination: the run in progress is ended, the report of what was done is written."""

    def __init__(self):
        self.status = None
        self.proc = None

    def handler(self, signum, _frame):
        if self.status is None:
            self.status = INTERRUPTED if signum == signal.SIGINT else 128 + signum
        if self.proc is not None:
            _end_group(self.proc)


def _end_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def run_environment(display, private):
    """The caller's environment without what would send SDL elsewhere than the display checked."""
    env = {k: v for k, v in os.environ.items()
           if k != "SDL_VIDEODRIVER" and not k.startswith("SDL_VIDEO_") and k != "TALVORIN_SWEEP_TOOL"}
    env["DISPLAY"] = display
    if private:
        env.pop("XAUTHORITY", None)
    return env


def run_one(conn, tool, folder, mode, env, limit, stop, library=None):
    """Runs the tool once in `folder`; returns the job for the check. `library` ({"sdl", "why"}),
    while it holds no library yet, gets the SDL library the run mapped."""
    job = {"asked": list(mode), "folder": folder, "status": None, "limit": limit, "capture": None,
           "nocapture": None}
    argv = [tool, str(mode[0]), str(mode[1]), str(mode[2]), "LFB" if mode[3] else "BS"]
    with open(os.path.join(folder, "console.txt"), "wb") as out, \
            open(os.path.join(folder, "stderr.txt"), "wb") as err:
        # A server gone since the last run is noticed before another run starts.
        conn.look()
        start = time.monotonic()
        try:
            proc = subprocess.Popen(argv, cwd=folder, stdin=subprocess.PIPE, stdout=out, stderr=err, env=env,
                                    start_new_session=True)
        except OSError as e:
            raise Refusal("cannot start %s: %s" % (tool, e.strerror)) from None
        stop.proc = proc
        try:
            _drive(conn, proc, folder, job, start + limit, stop, library)
        finally:
            stop.proc = None
            if proc.poll() is None:
                _end_group(proc)
                proc.wait()
            # Nothing the run started outlives it.
            _end_group(proc)
        job["seconds"] = round(time.monotonic() - start, 3)
    if os.path.getsize(os.path.join(folder, "stderr.txt")) == 0:
        os.unlink(os.path.join(folder, "stderr.txt"))
    return job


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


def _drive(conn, proc, folder, job, deadline, stop, library=None):
    # The first key at once: nobody is at the keyboard, and the tool discards it.
    send_keys(proc, b" ")
    log_path = os.path.join(folder, "TALVORIN.LOG")
    log, pending, waiting = None, b"", True
    # Readable the moment the run ends: no wait for its end lasts longer than the end itself.
    ended = os.pidfd_open(proc.pid)
    server = conn.fileno()
    try:
        while True:
            # Before the exit status: the signal handler has just ended the run.
            if stop.status is not None:
                job["interrupted"] = True
                return
            status = proc.poll()
            if status is not None:
                job["status"] = status
                break
            left = deadline - time.monotonic()
            if left <= 0:
                _end_group(proc)
                proc.wait()
                job["status"] = None
                break
            if waiting:
                if log is None:
                    log = check.open_regular(log_path)
                if log is not None:
                    pending += log.read() or b""
                    *lines, pending = pending.split(b"\n")
                    if any(check.FRAME_RATE_LINE.match(line.decode("latin-1")) for line in lines):
                        # The tool now waits for its final key, showing its last picture.
                        capture(conn, proc, job)
                        if library is not None and library["path"] is None:
                            # Now the tool has started SDL: what it mapped is the library in use. Only
                            # the map is read now; the file's version is asked after the runs, in
                            # no run's time.
                            library["path"], library["compatibility"] = environment.sdl_library(proc.pid)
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
                conn.look()
        if waiting:
            job["nocapture"] = "the run ended before its final key wait"
    finally:
        os.close(ended)
        if log is not None:
            log.close()
        _close_input(proc)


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
                job["capture"] = {"window": window, "grab": grab}
                return
            window = after
        job["nocapture"] = ("the windows over the tool's window kept changing while it was captured "
                            "(%d tries)" % GRAB_TRIES)
    except xserver.XError as e:
        job["nocapture"] = "capturing the window failed: %s" % e


# ---------------------------------------------------------------- checks

_font = None


PR_SET_PDEATHSIG = 1


def _worker_start():
    global _font
    # A worker never outlives the sweep, however the sweep ends.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() == 1:
        os._exit(1)
    # Ctrl-C is the sweep's to handle; the checks go on until it has written its report.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    os.nice(5)
    _font = picture.load_font()


def _judge(job):
    return check.judge(job, _font)


class Checker:
    """The checks, in worker processes while the next runs go on: two, so that the checks of large
    modes keep pace with runs that take less time than they do. A worker that dies is replaced and
    its check tried once more; a check that fails is a result with its reason."""

    def __init__(self):
        self.pool = None
        self._start()

    def _start(self):
        self.pool = concurrent.futures.ProcessPoolExecutor(
            max_workers=WORKERS, mp_context=multiprocessing.get_context("fork"), initializer=_worker_start)
        # Started at once, before the sweep opens its connection to the X server.
        for started in [self.pool.submit(time.sleep, 0.05) for _ in range(WORKERS)]:
            started.result(timeout=60)

    def _restart_if_broken(self):
        if getattr(self.pool, "_broken", False):
            self.pool.shutdown(wait=False, cancel_futures=True)
            self._start()

    def submit(self, job):
        try:
            return [job, self.pool.submit(_judge, job), 1]
        except concurrent.futures.process.BrokenProcessPool:
            self._restart_if_broken()
            return [job, self.pool.submit(_judge, job), 1]

    def result(self, entry, timeout):
        job, future, attempts = entry
        while True:
            try:
                return future.result(timeout=timeout)
            except (concurrent.futures.process.BrokenProcessPool, concurrent.futures.CancelledError) as e:
                # A worker died: this check, or one queued behind it in the same pool, goes to a new one.
                self._restart_if_broken()
                if isinstance(e, concurrent.futures.process.BrokenProcessPool):
                    if attempts >= 2:
                        return failed_check(job, "the checker process died twice on this run")
                    attempts += 1
                future = self.pool.submit(_judge, job)
                entry[1], entry[2] = future, attempts
            except concurrent.futures.TimeoutError:
                return failed_check(job, "the check did not end within %d s" % timeout)
            except Exception as e:  # the check's own fault, reported as this run's result
                why = str(e).replace("\n", " ") or type(e).__name__
                return failed_check(job, "the check failed: %s" % why)

    def close(self):
        self.pool.shutdown(wait=False, cancel_futures=True)


def failed_check(job, why):
    rec = check.record(tuple(job["asked"]), job["folder_name"])
    rec.update(result="unjudged", reason=why, seconds=job.get("seconds"))
    status = job.get("status")
    rec["status"] = status if status is not None and status >= 0 else None
    return rec


def not_run(mode, name, why):
    rec = check.record(mode, name)
    rec.update(result="unjudged", reason=why)
    return rec


def sweep_status(records):
    results = {r["result"] for r in records}
    if results & {"wrong", "mismatch", "hung", "crashed"}:
        return FAULT
    if results - {"right", "refused"}:
        return UNJUDGED
    return OK


# ---------------------------------------------------------------- the whole

def parse(argv, prog):
    usage = ("%s [--out DIR] [--tool PATH] [--waited] [--private] [--screen WxHxD] [--timeout SECONDS] "
             "[--display-modes] [--small] [--baseline OLD] [--share S] [--rerun OLD] [--junit FILE] [MODE ...]\n       %s collect --db FILE BUNDLE ...\n"
             "       %s matrix --db FILE --out PAGE.html" % (prog, prog, prog))
    parser = argparse.ArgumentParser(
        prog=prog, usage=usage, add_help=False,
        description="Runs the tool once per mode and checks every picture against its model.",
        epilog="MODE is WxHxBPP (a window) or WxHxBPP:LFB (full screen; :BS is a window). Exit status: 0 every "
               "mode right or refused, 1 a mode wrong, mismatch, hung or crashed, 2 the sweep could not start, "
               "3 some modes could not be judged, 130 interrupted; with --baseline 1 also on any regression.")
    parser.add_argument("-h", "--help", action="help", help="show this help and exit")
    parser.add_argument("-V", "--version", action="version", version="%s %s" % (prog, VERSION),
                        help="show the version and exit")
    parser.add_argument("--out", default=DEFAULT_OUT, metavar="DIR",
                        help="where the report goes (default: %s); DIR.tar.gz beside it" % DEFAULT_OUT)
    parser.add_argument("--tool", metavar="PATH", help="the talvorin binary or a wrapper to run")
    parser.add_argument("--waited", action="store_true",
                        help="run each mode a second time with a crtc.cfg that says use_vsync = 1")
    parser.add_argument("--private", action="store_true", help="always use a private Xvfb")
    parser.add_argument("--screen", metavar="WxHxD",
                        help="the private Xvfb's screen, such as 1280x1024x16 (implies --private)")
    parser.add_argument("--display-modes", action="store_true",
                        help="sweep the modes the display lists (RandR), full screen, at every depth")
    parser.add_argument("--timeout", default="60", metavar="SECONDS",
                        help="end a run that takes longer (default 60)")
    parser.add_argument("--small", action="store_true",
                        help="keep full captures only of modes not right; thumbnails for the rest")
    parser.add_argument("--baseline", metavar="OLD",
                        help="compare with an earlier report (its folder or .tar.gz); exit 1 on a regression")
    parser.add_argument("--share", default="0.1", metavar="S",
                        help="with --baseline, list figures that moved by more than this share (default 0.1)")
    parser.add_argument("--rerun", metavar="OLD",
                        help="run only the modes of an earlier report that were not right or refused")
    parser.add_argument("--junit", metavar="FILE", help="also write the results as JUnit XML, one case per mode")
    parser.add_argument("modes", nargs="*", metavar="MODE")
    args = parser.parse_args(argv)
    try:
        args.share = compare.share_argument(args.share)
    except argparse.ArgumentTypeError as e:
        raise Refusal("--share takes %s" % e) from None
    args.old = None
    if args.baseline:
        try:
            args.old = compare.load(args.baseline)
        except compare.ReportError as e:
            raise Refusal("--baseline: %s" % e) from None
    if args.screen is not None:
        args.screen = parse_screen(args.screen)
        args.private = True
    if args.display_modes and (args.modes or args.rerun):
        raise Refusal("--display-modes takes the display's own modes; give no MODE nor --rerun with it")
    args.again = None
    if args.rerun:
        if args.modes:
            raise Refusal("--rerun takes its modes from the earlier report; give no MODE with it")
        try:
            again = compare.load(args.rerun)
            args.again = compare.rerun_modes(again)
        except compare.ReportError as e:
            raise Refusal("--rerun: %s" % e) from None
        except (KeyError, TypeError):
            raise Refusal("--rerun: %s is not a sweep report" % args.rerun) from None
        # Run as before: a mode whose waited run failed is run waited again.
        args.waited = args.waited or bool((again.get("options") or {}).get("waited"))
        args.modes = args.again
    args.argv = list(argv)
    if not re.fullmatch(r"[1-9][0-9]{0,4}", args.timeout):
        raise Refusal("--timeout takes whole seconds from 1 to 99999, not '%s'" % args.timeout)
    args.timeout = int(args.timeout)
    if not args.out:
        raise Refusal("--out needs a directory name")
    if args.junit is not None and not args.junit:
        raise Refusal("--junit needs a file name")
    if args.display_modes:
        modes = []  # known once the display is chosen
    elif args.modes or args.again is not None:
        modes = [parse_mode(m) for m in args.modes]
    else:
        modes = default_modes()
    seen = set()
    for m in modes:
        if m in seen:
            raise Refusal("mode %s is given twice" % check.mode_name(*m))
        seen.add(m)
    args.modes = modes
    tool = args.tool or os.environ.get("TALVORIN_SWEEP_TOOL")
    if not tool:
        raise Refusal("no tool to run: give --tool PATH")
    if not (os.path.isfile(tool) and os.access(tool, os.X_OK)):
        raise Refusal("%s is not an executable file" % tool)
    args.tool = os.path.abspath(tool)
    return args


def say(prog, text):
    print("%s: %s" % (prog, text), file=sys.stderr, flush=True)


def choose_display(args, prog):
    """(Server or None, display name, words for the progress)."""
    display = os.environ.get("DISPLAY", "")
    if not args.private and display:
        ok, why = xserver.answers(display, DISPLAY_LIMIT)
        if ok:
            return None, display, "the display %s" % display
        say(prog, "%s; using a private Xvfb" % why)
    if args.screen:
        width, height, depth = args.screen
    elif args.display_modes:
        width, height, depth = 1920, 1080, 24
    else:
        width = min(max(m[0] for m in args.modes), xserver.PRIVATE_LIMIT[0])
        height = min(max(m[1] for m in args.modes), xserver.PRIVATE_LIMIT[1])
        depth = 24
    try:
        server = xserver.start_private(width, height, depth)
    except xserver.XError as e:
        raise Refusal(str(e)) from None
    return server, server.display, "a private %dx%dx%d Xvfb (%s)" % (width, height, depth, server.display)


SUBCOMMANDS = ("collect", "matrix")


def subcommand(name, argv, prog):
    """`collect` and `matrix` work on received bundles: no display, no tool."""
    return __import__(name).main(argv, "%s %s" % (prog, name))


def main(argv=None):
    prog = os.environ.get("TALVORIN_SWEEP_COMMAND") or os.path.basename(sys.argv[0])
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] in SUBCOMMANDS:
        return subcommand(argv[0], argv[1:], prog)
    stop = Stop()
    try:
        args = parse(argv, prog)
        if not args.modes and not args.display_modes:
            say(prog, "nothing to run again: every mode of %s was right or refused" % args.rerun)
            return OK
        place = Place(args.out)
        place.check()
        place.lock()
    except Refusal as e:
        say(prog, str(e))
        return CANNOT
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop.handler)
    try:
        # Checked again under the lock: a sweep that just ended may have written DIR.
        place.check()
        return sweep(args, place, stop, prog)
    except Refusal as e:
        say(prog, str(e))
        return CANNOT
    finally:
        place.unlock()


def sweep(args, place, stop, prog):
    started = time.monotonic()
    args.started_at = datetime.datetime.now().astimezone()
    args.claimed = {}
    checker = Checker()
    server = None
    stage = None
    try:
        try:
            server, display, where = choose_display(args, prog)
            if args.display_modes:
                listed, why = randr.display_modes(display)
                if not listed:
                    raise Refusal("--display-modes: %s" % why)
                for name, hz in randr.sweep_modes(listed, DISPLAY_MODE_BPPS):
                    mode = parse_mode(name)
                    args.modes.append(mode)
                    if hz:
                        args.claimed[mode] = hz
            runs = [(m, folder_name(m), False) for m in args.modes]
            if args.waited:
                runs = [r for m in args.modes
                        for r in ((m, folder_name(m), False), (m, folder_name(m) + "/waited", True))]
            try:
                conn = xserver.Connection(display)
                args.display = {"name": display, "private": server is not None, "server": conn.describe()}
            except xserver.XError as e:
                raise Refusal(str(e)) from None
            try:
                stage = tempfile.mkdtemp(prefix=".talvorin-sweep.new.", dir=place.parent)
            except OSError as e:
                raise Refusal("cannot write in %s: %s" % (place.parent, e.strerror)) from None
            xserver.connection_lost.append(lambda: lost_display(display, stage, place, server, stop, prog))
            say(prog, "%d modes with %s on %s" % (len(args.modes), args.tool, where))
            env = run_environment(display, server is not None)
            library = {"path": None, "compatibility": None}
            records = sweep_runs(args, runs, stage, conn, env, checker, stop, prog, library)
            sdl, why = None, "no run showed a picture"
            if library["path"] is not None:
                version, why = environment.sdl_version(library["path"])
                sdl = {"path": library["path"], "version": version, "compatibility": library["compatibility"]}
            # Asked while the display is still there: a private one goes with the sweep.
            args.environment = environment.gather(display, server is not None, args.tool, sdl, why,
                                                  tool_version(stage, runs))
            conn.close()
        finally:
            checker.close()
            if server is not None:
                server.stop()
        return write_report(args, place, stage, runs, records, stop, started, prog)
    finally:
        # What is left of the stage is a report that did not take the old one's place.
        if stage and os.path.isdir(stage):
            shutil.rmtree(stage, ignore_errors=True)


def lost_display(display, stage, place, server, stop, prog):
    """The X server went away: nothing more can be captured, and Xlib ends the process. The runs
    and the private server end, the half-made report goes, the old one stays."""
    say(prog, "the X display %s went away; no report written%s" % (
        display, ", the old one is kept" if os.path.lexists(place.out) else ""))
    if stop.proc is not None:
        _end_group(stop.proc)
    if server is not None:
        server.proc.kill()
    shutil.rmtree(stage, ignore_errors=True)
    place.unlock()
    os._exit(CANNOT)


def tool_version(stage, runs):
    """The version the first log that names one gives."""
    for _mode, name, _waited in runs:
        log = check.open_regular(os.path.join(stage, name, "TALVORIN.LOG"))
        if log is None:
            continue
        with log:
            version = environment.tool_version_from_log(log.read(4096).decode("latin-1"))
        if version:
            return version
    return None


def sweep_runs(args, runs, stage, conn, env, checker, stop, prog, library=None):
    total = len(args.modes)
    entries = []
    shown = [0]

    def show_done(block):
        while shown[0] < len(entries):
            entry = entries[shown[0]]
            if isinstance(entry, dict):
                rec = entry
            else:
                if not block and not entry[1].done():
                    return
                rec = checker.result(entry, CHECK_LIMIT)
                entries[shown[0]] = rec
            i = shown[0]
            number = args.modes.index(tuple(rec["asked"])) + 1
            waited = ", waited" if runs[i][2] else ""
            print("[%d/%d] %s%s: %s" % (number, total, label(tuple(rec["asked"])), waited, check.progress(rec)),
                  file=sys.stderr, flush=True)
            shown[0] += 1

    for mode, name, waited in runs:
        if stop.status is not None:
            entries.append(not_run(mode, name, "not run: the sweep was interrupted"))
            continue
        folder = os.path.join(stage, name)
        try:
            os.makedirs(folder)
            if waited:
                with open(os.path.join(folder, "crtc.cfg"), "w") as f:
                    f.write(WAITED_CFG)
        except OSError as e:
            entries.append(not_run(mode, name, "not run: its folder cannot be written (%s)" % e.strerror))
            continue
        try:
            job = run_one(conn, args.tool, folder, mode, env, args.timeout, stop, library)
        except OSError as e:
            entries.append(not_run(mode, name, "the sweep could not keep the run's files (%s)" % e.strerror))
            continue
        job["folder_name"] = name
        if job.get("interrupted"):
            entries.append(not_run(mode, name, "interrupted during the run"))
            continue
        entries.append(checker.submit(job))
        show_done(False)
    show_done(True)
    return entries


def drop_right_captures(stage, records):
    """--small: a right picture is the model's, so its thumbnail says enough; the full capture
    stays only where something is to be seen."""
    for rec in records:
        picture = rec.get("files", {}).get("picture")
        if rec["result"] == "right" and picture:
            os.unlink(os.path.join(stage, rec["folder"], picture))
            del rec["files"]["picture"]


def write_report(args, place, stage, runs, records, stop, started, prog):
    """Writes the report into the stage, packs it and puts both in place; the old ones stay
    until then. A signal from here on is only noted (Stop has no run to end): the files are
    finished, and the sweep's status says it was interrupted."""
    status = sweep_status(records)
    interrupted = stop.status is not None
    seconds = time.monotonic() - started
    try:
        with open(os.path.join(stage, MARKER), "w") as f:
            f.write(MARKER_TEXT)
        if args.small:
            drop_right_captures(stage, records)
        exit_status = stop.status if interrupted else status
        options = {"out": place.shown, "tool": args.tool, "waited": args.waited, "private": args.private,
                   "timeout_s": args.timeout, "modes": [check.mode_name(*m) for m in args.modes],
                   "baseline": args.baseline, "share": args.share, "rerun": args.rerun, "junit": args.junit,
                   "display_modes": args.display_modes, "small": args.small,
                   "screen": "%dx%dx%d" % args.screen if args.screen else None}
        doc = report.document({"version": VERSION, "command": [prog] + list(args.argv), "started": args.started_at,
                               "seconds": time.monotonic() - started, "interrupted": interrupted,
                               "status": exit_status, "options": options},
                              args.modes, runs, records, args.environment, args.claimed)
        if args.old is not None:
            doc["comparison"] = compare.compare(args.old, doc, args.share, args.baseline)
            if doc["comparison"]["regressions"] and not interrupted:
                doc["exit_status"] = status = FAULT
        report.write_json(os.path.join(stage, "report.json"), doc)
        rows = report.rows(args.modes, runs, records, args.claimed)
        report.write_csv(os.path.join(stage, "summary.csv"), rows, args.waited)
        report.write_html(os.path.join(stage, "index.html"), stage, doc)
        for name in (MARKER, "summary.csv", "index.html", "report.json"):
            _fsync_path(os.path.join(stage, name))
        os.chmod(stage, 0o755)
        archive = pack(stage, place.base, place.parent)
    except OSError as e:
        say(prog, "writing the report failed (%s); %s" % (
            e.strerror or e, "the old report is kept" if os.path.lexists(place.out) else "no report written"))
        return CANNOT
    try:
        place.publish(stage, archive)
    except OSError as e:
        os.unlink(archive)
        say(prog, "cannot put the report in %s: %s" % (place.shown, e.strerror))
        return CANNOT
    counts = report.tally(records)
    firsts = [r for r, run in zip(records, runs) if not run[2]]
    say(prog, "%d of %d modes in %.1f s%s: %s" % (
        sum(1 for r in firsts if not r["reason"].startswith("not run")), len(args.modes), seconds,
        ", interrupted" if interrupted else "",
        ", ".join("%d %s" % (counts[k], k) for k in check.RESULTS)))
    if "comparison" in doc:
        for line in compare.describe(doc["comparison"]):
            say(prog, line)
    say(prog, "report in %s and %s" % (os.path.join(place.shown.rstrip("/") or place.shown, "index.html"),
                                       (place.shown.rstrip("/") or place.shown) + ".tar.gz"))
    if args.junit:
        try:
            junit.write(doc, args.junit)
        except OSError as e:
            say(prog, "cannot write the JUnit file %s: %s" % (args.junit, e.strerror or e))
            return CANNOT
    return stop.status if stop.status is not None else status


if __name__ == "__main__":
    sys.exit(main())
