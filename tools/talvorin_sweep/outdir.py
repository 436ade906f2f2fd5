"""Where the report goes: DIR and DIR.tar.gz beside it, written whole under other names
first and put in place of the old ones only then, with a lock that keeps a second
sweep out of the same DIR."""
import errno
import fcntl
import hashlib
import os
import shutil
import subprocess
import tarfile
import tempfile

from . import Refusal

MARKER = ".talvorin-sweep"
MARKER_TEXT = "This folder is a report of talvorin-sweep; a later sweep with the same --out replaces it.\n"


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


def fsync_path(path):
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


