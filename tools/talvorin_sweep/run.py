#!/usr/bin/python3
"""scripts/run without a display that answers: runs the tool in the current
directory with the arguments given on a private Xvfb, and saves the picture,
as it stands while the tool waits for its final key, as TALVORIN.PNG beside
the log.

    run.py TOOL [ARG ...]
"""
import os
import re
import select
import subprocess
import sys
import tempfile
import time

from . import check, png, xserver
from . import runs as sweep  # send_keys and capture, the sweep's own

ME = "scripts/run"
PICTURE = "TALVORIN.PNG"
LOG = "TALVORIN.LOG"


def say(text):
    print("%s: %s" % (ME, text), file=sys.stderr, flush=True)


def log_holders():
    """The processes holding the lock on this directory's log (the tool takes it for its run)."""
    try:
        st = os.stat(LOG, follow_symlinks=False)
        with open("/proc/locks") as f:
            locks = f.read()
    except OSError:
        return set()
    holders = set()
    for line in locks.split("\n"):
        fields = line.split()
        # "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
        if len(fields) >= 6 and fields[1] == "FLOCK" and fields[5].count(":") == 2:
            major, minor, inode = fields[5].split(":")
            if int(inode) == st.st_ino and os.makedev(int(major, 16), int(minor, 16)) == st.st_dev:
                holders.add(int(fields[4]))
    return holders


def save_picture(capture):
    """TALVORIN.PNG as a regular file of this directory, written whole under a temporary name
    first; returns why not, or None."""
    if os.path.lexists(PICTURE) and not (os.path.isfile(PICTURE) and not os.path.islink(PICTURE)):
        return "%s here is not a regular file" % PICTURE
    seen = check.shown_picture(capture)[0]
    fd, temporary = tempfile.mkstemp(prefix=".TALVORIN.PNG.", dir=".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(png.encode(seen))
        os.chmod(temporary, 0o644)
        os.replace(temporary, PICTURE)
    except OSError as e:
        os.unlink(temporary)
        return "writing it failed: %s" % e.strerror
    return None


def screen_for(args):
    """The private screen: 1920 x 1080, larger when the mode asked is."""
    width, height = 1920, 1080
    if len(args) >= 2 and all(re.fullmatch(r"[0-9]{1,5}", a) for a in args[:2]):
        width, height = max(width, int(args[0])), max(height, int(args[1]))
    return min(width, xserver.PRIVATE_LIMIT[0]), min(height, xserver.PRIVATE_LIMIT[1])


def main(argv):
    tool, args = argv[0], argv[1:]
    try:
        server = xserver.start_private(*screen_for(args))
    except xserver.XError as e:
        say(str(e))
        return 2
    with server:
        env = dict(os.environ, DISPLAY=server.display)
        env.pop("XAUTHORITY", None)
        return run(tool, args, env, server.display)


def run(tool, args, env, display):
    terminal = os.isatty(0)
    # From a terminal the user's keys go straight to the tool; from a pipe or file the keys after the
    # first are held back until the picture is taken.
    proc = subprocess.Popen([tool] + args, stdin=None if terminal else subprocess.PIPE, env=env)
    if not terminal:
        first = _read_some(1)
        held_open = first != b""
        sweep.send_keys(proc, first or b" ")
    job = {"capture": None, "nocapture": None}
    try:
        with xserver.Connection(display) as conn:
            seen = _wait_for_final_wait(proc)
            if seen is None:
                job["nocapture"] = "the test ended before its final key wait"
            elif seen is False or proc.pid not in log_holders():
                job["nocapture"] = "another run in this directory holds %s" % LOG
            else:
                sweep.capture(conn, proc, job, session=False)
    except xserver.XError as e:
        # The private server gone (the test itself then ends with its own message): no picture.
        job["nocapture"] = str(e)
    why = job["nocapture"]
    if job["capture"] is not None:
        why = save_picture(job["capture"])
        if why is None and terminal:
            say("picture captured; press any key to end the test")
    if not terminal:
        # The rest of the input, then its end.
        while held_open:
            chunk = _read_some(65536)
            if not chunk:
                break
            sweep.send_keys(proc, chunk)
        try:
            proc.stdin.close()
        except OSError:
            pass
    status = proc.wait()
    if why is None:
        print("The picture was saved as %s in the current directory." % PICTURE, flush=True)
    else:
        say("no picture captured (%s); %s not written." % (why, PICTURE))
    return status


def _read_some(size):
    try:
        return os.read(0, size)
    except OSError:
        return b""


def _wait_for_final_wait(proc):
    """Follows the log until its frame-rate line (True), the tool's end (None), or until it is
    clear that another run holds the log (False): the tool takes it as it starts."""
    log, pending = None, b""
    start = time.monotonic()
    # The log is replaced by the tool; an old one may already hold a frame-rate line.
    try:
        old = os.stat(LOG, follow_symlinks=False)
        old = (old.st_ino, old.st_size, old.st_mtime_ns)
    except OSError:
        old = None
    while proc.poll() is None:
        if log is None:
            try:
                st = os.stat(LOG, follow_symlinks=False)
                if old is None or (st.st_ino, st.st_size, st.st_mtime_ns) != old:
                    log = check.open_regular(LOG)
            except OSError:
                pass
        if log is not None:
            pending += log.read() or b""
            *lines, pending = pending.split(b"\n")
            if any(check.FRAME_RATE_LINE.match(line.decode("latin-1")) for line in lines):
                log.close()
                return True
        elif time.monotonic() - start > 1:
            holders = log_holders()
            if holders and proc.pid not in holders:
                return False
        select.select([], [], [], 0.005)
    if log is not None:
        log.close()
    return None


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
