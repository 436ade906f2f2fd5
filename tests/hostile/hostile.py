"""Shared by the hostile-input runs: a runner of the real binary that can take
the display variables away, close standard input, run the tool as another user
or under a wrapper (strace, valgrind), and keeps every wait bounded.

Transcripts are built with the end-to-end harness, which this module only
imports.
"""
import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness as h  # noqa: E402

DUMMY = "dummy"
# SDL falls back to a driver of its own choice when neither variable is set.
NO_DISPLAY = None



def no_adapter(where, changes=None):
    """What the tool ends with when the driver cannot start in that environment: the reason is
    the text of the library the tool loads ("No available video device" from the classic one,
    "x11 not available" from the compatibility one)."""
    import sdl12  # noqa: E402  (beside the harness)
    why = sdl12.library().init_error(environment(where, changes))
    return ["ERROR: cannot initialize SDL: " + why, "VESA compatible display adapter not found!"]

SANITIZER_MARKERS = ("runtime error", "AddressSanitizer", "LeakSanitizer")


# The same record of a run as the end-to-end tests keep.
Result = h.Result


def decode(data):
    # The tool's text is 8-bit; latin-1 maps every byte to one character.
    return data.decode("latin-1")


def environment(where, changes=None):
    """The tool's environment: `where` is DUMMY, an X display name, or
    NO_DISPLAY; `changes` maps names to values, None removing a name."""
    env = dict(os.environ)
    for name in ("DISPLAY", "XAUTHORITY", "SDL_VIDEODRIVER", "TALVORIN_BIN"):
        env.pop(name, None)
    if where == DUMMY:
        env["SDL_VIDEODRIVER"] = "dummy"
    elif where is not NO_DISPLAY:
        env["DISPLAY"] = where
    h.sanitizer_options(env)
    for name, value in (changes or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def new_directory(files=None):
    """A fresh directory; `files` maps names to contents (bytes or text)."""
    directory = tempfile.mkdtemp(prefix="talvorin-hostile-")
    atexit.register(remove_tree, directory)
    for name, content in (files or {}).items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("latin-1"))
    return directory


def remove_tree(directory):
    # A directory made read-only for a run must be writable again to be removed.
    try:
        os.chmod(directory, 0o700)
    except OSError:
        pass
    shutil.rmtree(directory, True)


def read_log(directory):
    path = os.path.join(directory, h.LOG_NAME)
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return decode(f.read())


def _closer(descriptors):
    def close():
        for fd in descriptors:
            os.close(fd)
    return close


def run(args, keys=b"  ", where=DUMMY, env=None, files=None, directory=None, wrapper=(),
        stdin_closed=False, closed=(), timeout=None):
    """Run the binary once with `keys` on a pipe (or with the standard descriptors
    in `closed` closed; `stdin_closed` is closed=(0,)), in `directory` or a fresh
    one holding `files`, under `wrapper` if given. A run that outlives `timeout`
    fails the test with what it printed so far."""
    directory = directory or new_directory(files)
    timeout = timeout or h.RUN_TIMEOUT
    closed = tuple(closed) + ((0,) if stdin_closed else ())
    start = time.monotonic()
    proc = subprocess.Popen(list(wrapper) + [h.BIN] + list(args),
                            stdin=subprocess.DEVNULL if 0 in closed else subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=directory,
                            env=environment(where, env), start_new_session=True,
                            preexec_fn=_closer(closed) if closed else None)
    try:
        out, err = proc.communicate(None if 0 in closed else keys, timeout=timeout)
    except subprocess.TimeoutExpired:
        # The whole group: a wrapper's child would otherwise keep the pipes open.
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        raise AssertionError("run %r did not end within %d s (a hang)\n%s" % (
            list(args), timeout, Result(list(args), None, decode(out), decode(err),
                                        read_log(directory), directory, 0).describe()))
    elapsed_ms = int((time.monotonic() - start) * 1000) + 1
    return Result(list(args), proc.returncode, decode(out), decode(err), read_log(directory),
                  directory, elapsed_ms)


class Started:
    """The binary running in `directory` with its standard input a pipe kept
    open, and its output gathered as it comes."""

    def __init__(self, args, directory, where=DUMMY, preexec_fn=None):
        self.args = list(args)
        self.directory = directory
        self.start = time.monotonic()
        self.proc = subprocess.Popen([h.BIN] + self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=directory, env=environment(where),
                                     preexec_fn=preexec_fn)
        self.out, self.err = [], []
        self.pumps = [threading.Thread(target=self._pump, args=(self.proc.stdout, self.out), daemon=True),
                      threading.Thread(target=self._pump, args=(self.proc.stderr, self.err), daemon=True)]
        for pump in self.pumps:
            pump.start()
        atexit.register(self.kill)

    @staticmethod
    def _pump(stream, sink):
        for chunk in iter(lambda: os.read(stream.fileno(), 65536), b""):
            sink.append(chunk)

    def stdout(self):
        return decode(b"".join(self.out))

    def wait_for(self, what, condition):
        """Wait, within the run's bound, until condition() holds."""
        deadline = time.monotonic() + h.RUN_TIMEOUT
        while not condition():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.kill()
                raise AssertionError("no %s (status %r)\n%s" % (what, self.proc.poll(), self.result().describe()))
            time.sleep(0.02)

    def at_prompt(self):
        self.wait_for("first prompt", lambda: "press any key to continue..." in self.stdout())

    def finish(self, keys=b"  "):
        """Send the keys, close the input and return the Result."""
        try:
            self.proc.stdin.write(keys)
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(h.RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("run %r did not end within %d s (a hang)\n%s"
                                 % (self.args, h.RUN_TIMEOUT, self.result().describe()))
        return self.result()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def result(self):
        for pump in self.pumps:
            pump.join(h.RUN_TIMEOUT if self.proc.poll() is not None else 0)
        elapsed_ms = int((time.monotonic() - self.start) * 1000) + 1
        return Result(self.args, self.proc.returncode, self.stdout(), decode(b"".join(self.err)),
                      read_log(self.directory), self.directory, elapsed_ms)


def check_clean(test, result):
    """No sanitizer report, whatever the build (an unsanitized build prints none)."""
    test.assertNotEqual(result.status, h.SANITIZER_STATUS, "a sanitizer ended the run\n" + result.describe())
    for marker in SANITIZER_MARKERS:
        test.assertNotIn(marker, result.stderr, result.describe())


def require(test, command, package):
    """Fail with the Debian package to install when a tool is missing."""
    if shutil.which(command) is None:
        test.fail("%s is missing: install the Debian package %s (apt-get install %s)"
                  % (command, package, package))


def bytes_per_pixel(bpp):
    return (bpp + 7) // 8


def fb_size(width, height, bpp):
    return width * height * bytes_per_pixel(bpp)


# In a granted mode: the desktop's width, height or depth, as the library the tool loads reports it.
DESKTOP = "the desktop's"


def granted_by_library(asked, granted, driver):
    """`granted` as the library the tool loads gives it on `driver`: DESKTOP filled in, and REFUSED
    for a depth it has no surfaces of or a zero size the driver knows no desktop for."""
    import sdl12  # noqa: E402  (beside the harness)
    library = sdl12.library()
    if granted is None or not library.has_depth(asked[2]):
        return None
    w, hgt, bpp, full = granted
    if DESKTOP in (w, hgt):
        width, height = library.desktop_size(driver)
        w, hgt = (width if w == DESKTOP else w), (height if hgt == DESKTOP else hgt)
        if not w or not hgt:
            return None
    if bpp == DESKTOP:
        bpp = library.depth_for_zero(driver)
    return w, hgt, bpp, full


def expected_run(asked, granted, driver, elapsed_ms, syntax=False, log_ok=True, before_probe=()):
    """Console and log of a run that asked for `asked` (w, h, bpp, full screen)
    and got `granted` (the same form), or was refused (granted None: code 4)."""
    w, hgt, bpp, full = asked
    console = h.banner() + (h.SYNTAX if syntax else []) + list(before_probe) + h.probe_console(
        w, hgt, bpp, full, driver)
    log = h.log_header(driver)
    if granted is None:
        console += ["", "ERROR: vesa_set_mode() failed, code: 4", "SDL cannot set required videomode"]
        console += h.verdict(w, hgt, bpp, False, log_ok)
        log += ["ERROR: vesa_set_mode() failed, code: 4", ""] + h.log_end(w, hgt, bpp, False)
    else:
        gw, gh, gbpp, gfull = granted
        console += h.verdict(gw, gh, gbpp, True, log_ok)
        log += h.log_probe(fb_size(gw, gh, gbpp), gfull, elapsed_ms) + h.log_end(gw, gh, gbpp, True)
    return console, log
