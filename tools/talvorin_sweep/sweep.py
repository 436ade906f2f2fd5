"""The sweep: runs the tool once per mode on a display that answers (or a private
Xvfb), judges every picture in a worker process while the next mode runs, and
writes DIR/summary.csv, DIR/report.json, DIR/index.html and DIR.tar.gz.

scripts/sweep (installed as talvorin-sweep) installs and builds what is missing
and starts this program; it never changes a file it did not write.
"""
import dataclasses
import datetime
import os
import shutil
import sys
import tempfile
import time

from . import (VERSION, Refusal, check, compare, environment, intake, junit, logfacts, outdir, pool, randr, report,
               weston, xserver)
from .checker import CHECK_LIMIT, Checker
from .modes import of_display
from .records import Record, Report, Run, by_mode
from .results import CANNOT, FAULT, Result, Verdict, status_of, totals
from .runs import Runner, Stop, capturer, run_environment

DEFAULT_OUT = "talvorin-sweep"
DISPLAY_LIMIT = 5.0
WAITED_CFG = ("; crtc.cfg: only the ninth line counts, presentations wait for the X server\n"
              "-\n-\n-\n-\n-\n-\n-\n-\nuse_vsync = 1\n")


@dataclasses.dataclass
class Options:
    """What the command line asks for, checked."""
    tool: str
    modes: list
    argv: list
    out: str = DEFAULT_OUT
    waited: bool = False
    private: bool = False
    screen: tuple = None
    display_modes: bool = False
    timeout: int = 60
    small: bool = False
    baseline: str = None
    # None: from the spreads the reports measured, else compare.DEFAULT_SHARE.
    share: float = None
    rerun: str = None
    junit: str = None
    # "xwayland" or "native": a private weston, or the session's own Wayland compositor.
    wayland: str = None
    # --expect's file, read (expect.Expectations) before anything runs.
    expect: str = None
    expectations: object = None
    retry: int = 0
    repeat: int = 1
    # Modes run side by side, each on a screen of its own.
    jobs: int = 1
    # With --rerun: {"started", "host"} of the earlier report.
    rerun_of: dict = None

    def to_json(self, out, modes):
        return {"out": out, "tool": self.tool, "waited": self.waited, "private": self.private,
                "timeout_s": self.timeout, "modes": [m.name for m in modes], "baseline": self.baseline,
                "share": self.share, "rerun": self.rerun, "junit": self.junit, "display_modes": self.display_modes,
                "small": self.small, "screen": "%dx%dx%d" % self.screen if self.screen else None,
                "wayland": self.wayland, "expect": self.expect, "retry": self.retry, "repeat": self.repeat,
                "jobs": self.jobs}


@dataclasses.dataclass
class Context:
    """One sweep as it goes: what was asked, where the report goes, and what it has found."""
    options: Options
    prog: str
    place: outdir.Place
    stop: Stop = dataclasses.field(default_factory=Stop)
    # --baseline's report (records.Report), read before anything runs.
    baseline: object = None
    modes: list = None
    # The refresh rate the display claims per mode, where it gave one.
    claimed: dict = dataclasses.field(default_factory=dict)
    started: float = dataclasses.field(default_factory=time.monotonic)
    started_at: datetime.datetime = dataclasses.field(default_factory=lambda: datetime.datetime.now().astimezone())
    stage: str = None
    environment: dict = None
    # The Wayland compositor the runs go through (weston.Weston or weston.Session), None on X.
    compositor: object = None

    def __post_init__(self):
        if self.modes is None:
            self.modes = list(self.options.modes)

    def say(self, text):
        say(self.prog, text)

    @property
    def runs(self):
        """Every run to make before any is tried again: each mode, each repetition, each way."""
        return [Run(m, waited, repetition) for m in self.modes for repetition in range(1, self.options.repeat + 1)
                for waited in ((False, True) if self.options.waited else (False,))]

    def expected(self, mode):
        expectations = self.options.expectations
        return expectations.expected(mode) if expectations is not None else None


def say(prog, text):
    print("%s: %s" % (prog, text), file=sys.stderr, flush=True)


def choose_display(ctx):
    """(Server or None, display name, words for the progress); a Wayland compositor goes into
    ctx.compositor."""
    options = ctx.options
    display = os.environ.get("DISPLAY", "")
    session = None if options.private else weston.attach()
    if session is not None and (options.wayland == "native" or session.display):
        # A user's own Wayland session, used as a user's X display is.
        ctx.compositor = session
        return None, session.display, "the Wayland session %s%s" % (
            session.socket_path, ", natively" if options.wayland == "native" else " through XWayland (%s)"
            % session.display)
    if not options.private and display and not options.wayland:
        ok, why = xserver.answers(display, DISPLAY_LIMIT)
        if ok:
            return None, display, "the display %s" % display
        ctx.say("%s; using a private Xvfb" % why)
    if options.screen:
        width, height, depth = options.screen
    elif options.display_modes:
        width, height, depth = 1920, 1080, 24
    else:
        width = min(max(m.width for m in ctx.modes), xserver.PRIVATE_LIMIT[0])
        height = min(max(m.height for m in ctx.modes), xserver.PRIVATE_LIMIT[1])
        depth = 24
    if options.wayland:
        # A window with weston's frame around it needs room beyond the mode's own size.
        width, height = max(width, 1024), max(height, 768)
        try:
            server = weston.start(width, height)
        except weston.WestonError as e:
            raise Refusal(str(e)) from None
        ctx.compositor = server
        return server, server.display, "a private %dx%d weston with XWayland (%s)%s" % (
            width, height, server.display, ", natively" if options.wayland == "native" else "")
    try:
        server = xserver.start_private(width, height, depth)
    except xserver.XError as e:
        raise Refusal(str(e)) from None
    return server, server.display, "a private %dx%dx%d Xvfb (%s)" % (width, height, depth, server.display)


def sweep(ctx):
    checker = Checker()
    server = None
    try:
        try:
            server, display, where = choose_display(ctx)
            if ctx.options.display_modes:
                listed, why = randr.display_modes(display)
                if not listed:
                    raise Refusal("--display-modes: %s" % why)
                for mode, hz in of_display(listed):
                    ctx.modes.append(mode)
                    if hz:
                        ctx.claimed[mode] = hz
            try:
                conn = xserver.Connection(display)
            except xserver.XError as e:
                raise Refusal(str(e)) from None
            try:
                ctx.stage = tempfile.mkdtemp(prefix=".talvorin-sweep.new.", dir=ctx.place.parent)
            except OSError as e:
                raise Refusal("cannot write in %s: %s" % (ctx.place.parent, e.strerror)) from None
            ctx.say("%d modes with %s on %s" % (len(ctx.modes), ctx.options.tool, where))
            native = ctx.compositor is not None and ctx.options.wayland == "native"
            runner = Runner(conn, ctx.options.tool,
                            run_environment(display, server is not None, ctx.compositor, native),
                            ctx.options.timeout, ctx.stop, capturer(ctx.compositor, native))
            records = run_all(ctx, runner, checker)
            library = runner.library
            sdl, why = None, "no run showed a picture"
            if library["path"] is not None:
                version, why = environment.sdl_version(library["path"])
                sdl = {"path": library["path"], "version": version, "compatibility": library["compatibility"]}
            # Asked while the display is still there: a private one goes with the sweep.
            ctx.environment = environment.gather(display, server is not None, ctx.options.tool, sdl, why,
                                                 tool_version(ctx), conn=conn, runner=runner)
            ctx.environment["compositor"] = compositor_json(ctx.compositor, native)
            conn.close()
        except xserver.DisplayLost as e:
            # The runs have ended in their own finally; below, the checkers, the private server and
            # the half-made report go, and the old report stays.
            raise Refusal("%s; no report written%s" % (
                e, ", the old one is kept" if os.path.lexists(ctx.place.out) else "")) from None
        finally:
            checker.close()
            if server is not None:
                server.stop()
        return write_report(ctx, records)
    finally:
        # What is left of the stage is a report that did not take the old one's place.
        if ctx.stage and os.path.isdir(ctx.stage):
            shutil.rmtree(ctx.stage, ignore_errors=True)


def compositor_json(compositor, native):
    """report.json's compositor and the path every mode took through it: weston's name and version
    for a private one; a user's session's name is told by no protocol, so only its socket."""
    if compositor is None:
        return None
    path = "wayland" if native else "xwayland"
    if isinstance(compositor, weston.Session):
        return {"name": None, "version": None, "private": False, "socket": compositor.socket_path, "path": path}
    return dict(weston.version() or {"name": "weston", "version": None}, private=True,
                socket=compositor.socket, path=path)


def tool_version(ctx):
    """The version the first log that names one gives."""
    for run in ctx.runs:
        log = check.open_regular(os.path.join(ctx.stage, run.folder, "TALVORIN.LOG"))
        if log is None:
            continue
        with log:
            version = logfacts.tool_version(log.read(4096).decode("latin-1"))
        if version:
            return version
    return None


def not_run(run, why):
    return Record(run.mode, run.folder, waited=run.waited, reason=why)


def run_all(ctx, runner, checker):
    """Every run; with --retry each failure not expected is tried again, and with --repeat each
    mode's repetitions are folded into one record. One record per mode and way (first, waited)."""
    runs = ctx.runs
    tries = [[rec] for rec in pool.sweep_runs(ctx, runner, checker, runs, ctx.options.jobs)]
    for rec in tries:
        rec[0].expected = ctx.expected(rec[0].mode)
    latest = list(runs)
    for _ in range(ctx.options.retry):
        pending = [i for i, recs in enumerate(tries) if recs[-1].failing and recs[-1].ran]
        if not pending or ctx.stop.status is not None:
            break
        again = [latest[i].again() for i in pending]
        for i, run, rec in zip(pending, again, pool.sweep_runs(ctx, runner, checker, again, ctx.options.jobs)):
            latest[i] = run
            if rec.ran:
                rec.expected = ctx.expected(rec.mode)
                tries[i].append(rec)
    settled = {}
    for run, recs in zip(runs, tries):
        settled.setdefault((run.mode, run.waited), []).append(settle(recs))
    return [middle(reps) for reps in settled.values()]


def settle(tries):
    """A run's record over its tries: a failure whose later try passed is a flake, with the passing
    try's picture and figures; one that never passed stands as its first try."""
    if len(tries) == 1:
        return tries[0]
    last = tries[-1]
    if last.verdict_given_expected is not Verdict.PASS:
        return dataclasses.replace(tries[0], tries=tries)
    reason = "; ".join("try %d %s%s" % (n, rec.result, ": " + rec.reason if rec.reason else "")
                       for n, rec in enumerate(tries, 1))
    flake = dataclasses.replace(last, tries=tries, reason=reason)
    flake.result = Result.FLAKE
    return flake


FIGURES = ("fps", "mb_s", "seconds")


def middle(repetitions):
    """A mode's record over its repetitions: the gravest one's result and files, and each figure
    the median of the repetitions' (the lower middle of an even count: a figure a run gave, with
    its ticks), with its spread from the lowest to the highest."""
    if len(repetitions) == 1:
        return repetitions[0]
    standing = max(repetitions, key=lambda rec: rec.result.gravity)
    out = dataclasses.replace(standing, repeats=repetitions, spread={}, report_ticks={})
    for name in FIGURES:
        values = sorted(((rec[name], rec) for rec in repetitions if rec[name] is not None), key=lambda p: p[0])
        value, rec = values[(len(values) - 1) // 2] if values else (None, None)
        out[name] = value
        if name != "seconds":
            out.report_ticks[name] = rec.figure(name)["ticks"] if rec is not None else None
        if values:
            out.spread[name] = (values[0][0], values[-1][0])
    return out


class Progress:
    """The records in run order, each shown in a progress line once its check is done; a check
    is waited for only at the end, or when it is the next to show."""

    def __init__(self, ctx, checker):
        self.ctx, self.checker = ctx, checker
        self.entries = []  # (run, record or the checker's entry)
        self.shown = 0

    def add(self, run, entry):
        self.entries.append((run, entry))

    def show(self, block):
        while self.shown < len(self.entries):
            run, entry = self.entries[self.shown]
            if not isinstance(entry, Record):
                if not block and not entry[1].done():
                    return
                entry = self.checker.result(entry, CHECK_LIMIT)
                entry.waited = run.waited
                self.entries[self.shown] = (run, entry)
            which = (", repetition %d" % run.repetition if run.repetition > 1 else "") + (
                ", waited" if run.waited else "") + (", try %d" % run.attempt if run.attempt > 1 else "")
            print("[%d/%d] %s%s: %s" % (self.ctx.modes.index(run.mode) + 1, len(self.ctx.modes), run.mode.label,
                                         which, entry.progress()), file=sys.stderr, flush=True)
            self.shown += 1

    @property
    def records(self):
        return [rec for _, rec in self.entries]


def sweep_runs(ctx, runner, checker, runs):
    """The records of `runs`, one per run in their order; each run has its own folder."""
    progress = Progress(ctx, checker)
    for run in runs:
        if ctx.stop.status is not None:
            progress.add(run, not_run(run, "not run: the sweep was interrupted"))
            continue
        folder = os.path.join(ctx.stage, run.folder)
        try:
            os.makedirs(folder)
            if run.waited:
                with open(os.path.join(folder, "crtc.cfg"), "w") as f:
                    f.write(WAITED_CFG)
        except OSError as e:
            progress.add(run, not_run(run, "not run: its folder cannot be written (%s)" % e.strerror))
            continue
        try:
            job = runner.run(run.mode, folder)
        except OSError as e:
            progress.add(run, not_run(run, "the sweep could not keep the run's files (%s)" % e.strerror))
            continue
        job["folder_name"] = run.folder
        if job.get("interrupted"):
            progress.add(run, not_run(run, "interrupted during the run"))
            continue
        progress.add(run, checker.submit(job))
        progress.show(False)
    progress.show(True)
    return progress.records


def summary(records, expecting):
    """The totals, each kind with how many of it were expected; with expectations, the count of
    failures not expected first, since only those fail the sweep."""
    counts = totals(rec.result for rec in records)
    expected = totals(rec.result for rec in records if rec.outcome == "expected")
    words = ", ".join("%d %s%s" % (n, word, " (%d expected)" % expected[word] if expecting and expected[word] else "")
                      for word, n in counts.items())
    if not expecting:
        return words
    return "%d unexpected failures; %s" % (sum(1 for rec in records if rec.failing), words)


def expectation_lines(report):
    """Lines naming each failure not expected, each fix to write into the expectations, and each
    entry that took no mode."""
    if report.expectations is None:
        return []
    lines = []
    for entry in report.modes:
        for which, rec in entry.runs():
            run = " (waited)" if which == "waited" else ""
            if rec.outcome == "fixed":
                lines.append("fixed %s%s: expected %s, now %s: update the expectations" % (
                    entry.mode.name, run, rec.expected, rec.result))
            elif rec.failing:
                lines.append("unexpected %s%s: %s, %s" % (entry.mode.name, run, rec.result, "expected %s" % rec.expected
                                                          if rec.expected else "not in the expectations"))
    path = report.expectations["path"]
    for e in report.expectations["unmatched"]:
        lines.append("%s:%d: %s matched no mode of this sweep" % (path, e["line"], e["mode"]))
    return [intake.shown(line) for line in lines]


def drop_right_captures(stage, records):
    """--small: a right picture is the model's, so its thumbnail says enough; the full capture
    stays only where something is to be seen."""
    for rec in records:
        picture = rec.files.get("picture")
        if rec.result is Result.RIGHT and picture:
            os.unlink(os.path.join(stage, rec.folder, picture))
            del rec.files["picture"]


def write_report(ctx, records):
    """Writes the report into the stage, packs it and puts both in place; the old ones stay
    until then. A signal from here on is only noted (Stop has no run to end): the files are
    finished, and the sweep's status says it was interrupted."""
    options, place, stage, stop = ctx.options, ctx.place, ctx.stage, ctx.stop
    for rec in records:
        if rec.expected is None:
            rec.expected = ctx.expected(rec.mode)
    status = status_of(rec.verdict_given_expected for rec in records)
    interrupted = stop.status is not None
    seconds = time.monotonic() - ctx.started
    try:
        with open(os.path.join(stage, outdir.MARKER), "w") as f:
            f.write(outdir.MARKER_TEXT)
        if options.small:
            drop_right_captures(stage, records)
        result = Report(version=VERSION, command=[ctx.prog] + list(options.argv), started=ctx.started_at,
                        seconds=time.monotonic() - ctx.started, interrupted=interrupted,
                        exit_status=stop.status if interrupted else status,
                        options=options.to_json(place.shown, ctx.modes), environment=ctx.environment,
                        modes=by_mode(ctx.modes, records, ctx.claimed), rerun_of=options.rerun_of)
        if options.expectations is not None:
            result.expectations = options.expectations.to_json(ctx.modes)
        if ctx.baseline is not None:
            result.comparison = compare.compare(ctx.baseline, result, options.share, options.baseline)
            if result.comparison["regressions"] and not interrupted:
                result.exit_status = status = FAULT
        report.write_json(os.path.join(stage, "report.json"), result)
        report.write_csv(os.path.join(stage, "summary.csv"), result)
        report.write_html(os.path.join(stage, "index.html"), stage, result)
        for name in (outdir.MARKER, "summary.csv", "index.html", "report.json"):
            outdir.fsync_path(os.path.join(stage, name))
        os.chmod(stage, 0o755)
        archive = outdir.pack(stage, place.base, place.parent)
    except OSError as e:
        ctx.say("writing the report failed (%s); %s" % (
            e.strerror or e, "the old report is kept" if os.path.lexists(place.out) else "no report written"))
        return CANNOT
    try:
        place.publish(stage, archive)
    except OSError as e:
        os.unlink(archive)
        ctx.say("cannot put the report in %s: %s" % (place.shown, e.strerror))
        return CANNOT
    ctx.say("%d of %d modes in %.1f s%s: %s" % (
        sum(1 for rec in records if not rec.waited and rec.ran), len(ctx.modes), seconds,
        ", interrupted" if interrupted else "", summary(records, options.expectations is not None)))
    for line in expectation_lines(result):
        ctx.say(line)
    if result.comparison is not None:
        for line in compare.describe(result.comparison):
            ctx.say(line)
    shown = place.shown.rstrip("/") or place.shown
    ctx.say("report in %s and %s" % (os.path.join(shown, "index.html"), shown + ".tar.gz"))
    if options.junit:
        try:
            junit.write(result, options.junit, place.out)
        except OSError as e:
            ctx.say("cannot write the JUnit file %s: %s" % (options.junit, e.strerror or e))
            return CANNOT
    return stop.status if stop.status is not None else status
