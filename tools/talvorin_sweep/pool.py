"""Runs of the modes side by side: the sweep's own display and private Xvfbs of the
same screen, each with a runner of its own, all fed from one queue in run order. The
records and progress lines come out in run order, as one at a time gives them.

The signal handler knows one Stop and ends the run in progress on the sweep's own
display; the pool watches that Stop and gives its status to every other screen's
Stop, which ends that screen's run. A private server that goes away ends the run it
was showing (a record with the reason) and that screen; the others take the rest.
"""
import os
import queue
import threading

from . import Refusal, sweep, xserver
from .runs import Runner, Stop, end_group

# How often the pool looks for a signal the handler noted: it ends only the sweep's own run.
WATCH = 0.02
INTERRUPTED = "not run: the sweep was interrupted"


def sweep_runs(ctx, runner, checker, runs, jobs):
    """One record per run of `runs`, in their order, with up to `jobs` runs at a time; the
    first screen is `runner`'s. Every private server and run has ended when this returns."""
    jobs = min(jobs, len(runs))
    if jobs <= 1:
        return sweep.sweep_runs(ctx, runner, checker, runs)
    if ctx.compositor is not None:
        # A private Xvfb would not show what the compositor does to the picture.
        raise Refusal("runs side by side go on X screens of their own, not through a Wayland compositor")
    pool = _Pool(ctx, runner, runs, jobs)
    try:
        records = pool.sweep(checker)
    finally:
        pool.close()
    for screen in pool.screens[1:]:
        if screen.runner is not None:
            runner.seen.merge(screen.runner.seen)
    if runner.library["path"] is None:
        for screen in pool.screens[1:]:
            if screen.runner is not None and screen.runner.library["path"] is not None:
                runner.library.update(screen.runner.library)
                break
    return records


class _Screen:
    """One display and the runs made on it, in a thread of its own: the sweep's own (its runner
    given) or a private Xvfb started here."""

    def __init__(self, pool, number, runner=None):
        self.pool, self.number, self.runner = pool, number, runner
        self.own = runner is not None
        # The sweep's own run is ended by the signal handler itself, the others through this.
        self.stop = runner.stop if self.own else Stop()
        self.server = None
        self.thread = threading.Thread(target=self._serve, name="screen %d" % number, daemon=True)

    def _serve(self):
        pool = self.pool
        try:
            if self.own or self._start():
                while True:
                    index = pool.work.get()
                    if index is None:
                        break
                    kind, value = self._one(pool.runs[index])
                    pool.results.put((kind, index, value))
                    if kind in ("again", "lost"):
                        break
        except BaseException as e:  # the sweep's to raise, once every screen has ended
            pool.results.put(("error", None, e))
        finally:
            self._close()
            pool.results.put(("done", None, self))

    def _start(self):
        pool = self.pool
        try:
            self.server = xserver.start_private(*pool.screen)
            conn = xserver.Connection(self.server.display)
        except xserver.XError as e:
            pool.results.put(("say", None, "a private Xvfb for runs side by side did not start (%s); "
                                           "the other screens take its runs" % e))
            return False
        given = pool.given
        env = dict(given.env, DISPLAY=self.server.display)
        env.pop("XAUTHORITY", None)
        self.runner = Runner(conn, given.tool, env, given.limit, self.stop, given.take)
        return True

    def _one(self, run):
        """(kind, value) of one run: ("job", the checker's job), ("record", Record), ("again",
        None) for a run this screen can no longer start, ("lost", Record) for one it lost."""
        pool, ctx = self.pool, self.pool.ctx
        if ctx.stop.status is not None or self.stop.status is not None or pool.abort:
            return "record", sweep.not_run(run, INTERRUPTED)
        if not self.own:
            try:
                self.runner.conn.look()
            except xserver.DisplayLost as e:
                pool.results.put(("say", None, "%s; the other screens take its runs" % e))
                return "again", None
        folder = os.path.join(ctx.stage, run.folder)
        try:
            os.makedirs(folder)
            if run.waited:
                with open(os.path.join(folder, "crtc.cfg"), "w") as f:
                    f.write(sweep.WAITED_CFG)
        except OSError as e:
            return "record", sweep.not_run(run, "not run: its folder cannot be written (%s)" % e.strerror)
        try:
            job = self.runner.run(run.mode, folder)
        except OSError as e:
            return "record", sweep.not_run(run, "the sweep could not keep the run's files (%s)" % e.strerror)
        except xserver.DisplayLost as e:
            if self.own:
                raise
            pool.results.put(("say", None, "%s; the other screens take the runs left" % e))
            return "lost", sweep.not_run(run, "%s during the run" % e)
        job["folder_name"] = run.folder
        if job.get("interrupted"):
            return "record", sweep.not_run(run, "interrupted during the run")
        return "job", job

    def end_run(self, status):
        """Ends the run in progress: with a status its record says it was interrupted."""
        if status is not None and not self.own and self.stop.status is None:
            self.stop.status = status
        proc = self.stop.proc
        if proc is not None:
            end_group(proc)

    def _close(self):
        if not self.own and self.runner is not None:
            self.runner.conn.close()
        if self.server is not None:
            self.server.stop()


class _Pool:
    def __init__(self, ctx, runner, runs, jobs):
        self.ctx, self.given, self.runs = ctx, runner, runs
        self.screen = runner.conn.screen_size() + (runner.conn.depth(),)
        self.work, self.results = queue.Queue(), queue.Queue()
        for index in range(len(runs)):
            self.work.put(index)
        self.abort = False
        self.error = None
        self.screens = [_Screen(self, 0, runner)] + [_Screen(self, n) for n in range(1, jobs)]
        self.live = 0
        self.closed = False

    def sweep(self, checker):
        ctx = self.ctx
        ctx.say("%d runs at a time: %d private %dx%dx%d Xvfb beside the display" % (
            (len(self.screens), len(self.screens) - 1) + self.screen))
        for screen in self.screens:
            screen.thread.start()
            self.live += 1
        progress = sweep.Progress(ctx, checker)
        done, shown, forwarded = {}, 0, False
        while self.live:
            try:
                kind, index, value = self.results.get(timeout=WATCH)
            except queue.Empty:
                kind = None
            if ctx.stop.status is not None and not forwarded:
                forwarded = True
                self._end_runs(ctx.stop.status)
            if kind == "job":
                done[index] = checker.submit(value)
            elif kind in ("record", "lost"):
                done[index] = value
            elif kind == "again":
                if ctx.stop.status is not None or self.abort:
                    done[index] = sweep.not_run(self.runs[index], INTERRUPTED)
                else:
                    self.work.put(index)
            elif kind == "say":
                ctx.say(value)
            elif kind == "error":
                if self.error is None:
                    self.error = value
                    self.abort = True
                    self._end_runs(None)
            elif kind == "done":
                self.live -= 1
            if forwarded or self.abort:
                self._drain(done)
            if shown + len(done) == len(self.runs):
                self._finish()
            if shown in done:
                while shown in done:
                    progress.add(self.runs[shown], done.pop(shown))
                    shown += 1
                progress.show(False)
        if self.error is not None:
            raise self.error
        progress.show(True)
        return progress.records

    def _end_runs(self, status):
        for screen in self.screens:
            screen.end_run(status)

    def _drain(self, done):
        """Runs not yet handed out are not run; the screens end with the run they have."""
        if self.closed:
            # What the queue holds now is the screens' signal to end.
            return
        while True:
            try:
                index = self.work.get_nowait()
            except queue.Empty:
                break
            done[index] = sweep.not_run(self.runs[index], INTERRUPTED)
        self._finish()

    def _finish(self):
        if not self.closed:
            self.closed = True
            for _ in self.screens:
                self.work.put(None)

    def close(self):
        """Every screen's run ended and its server stopped, however the sweep ends."""
        if self.live:
            self.abort = True
            self._end_runs(None)
            self._finish()
        for screen in self.screens:
            if screen.thread.is_alive():
                screen.thread.join()
