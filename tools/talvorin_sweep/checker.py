"""The checks, in worker processes while the next runs go on."""
import concurrent.futures
import ctypes
import multiprocessing
import os
import signal
import time

from . import check, fonts
from .modes import Mode
from .records import Record

WORKERS = 2
# A check should take well under a second; this bounds the wait for the last ones.
CHECK_LIMIT = 300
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
    _font = fonts.load()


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
    status = job.get("status")
    return Record(Mode.of(job["asked"]), job["folder_name"], reason=why, seconds=job.get("seconds"),
                  status=status if status is not None and status >= 0 else None)
