"""The sweep's results model: a run planned, the record of what it gave, a mode with
its runs, and the whole report, read from and written to report.json here only.
Every writer (CSV, JSON, HTML, JUnit) and reader (compare, collect, --rerun) takes
these."""
import dataclasses
import datetime

from . import logfacts
from .modes import Mode
from .results import Result, Verdict, failing, gravest, outcome, totals, verdict

FORMAT = "talvorin-sweep-report"
FORMAT_VERSION = 1
# Fewer clock ticks than this and a figure says more about the 1 ms clock than about the mode.
RESOLUTION_TICKS = 10


@dataclasses.dataclass(frozen=True)
class Run:
    """One run the sweep makes of a mode: queued as the tool does by itself, or waited (a
    crtc.cfg that makes each presentation wait for the X server)."""
    mode: Mode
    waited: bool = False
    # With --repeat, which repetition; with --retry, which try of it. Each has a folder of its own.
    repetition: int = 1
    attempt: int = 1

    @property
    def folder(self):
        return self.mode.folder + (".rep%d" % self.repetition if self.repetition > 1 else "") + (
            ".try%d" % self.attempt if self.attempt > 1 else "") + ("/waited" if self.waited else "")

    def again(self):
        """The next try of this run."""
        return dataclasses.replace(self, attempt=self.attempt + 1)

    @property
    def which(self):
        return "waited" if self.waited else "first"


def _one(ticks):
    # The ticks only when the logged figures allow one count alone.
    return ticks[0] if ticks and ticks[0] == ticks[1] else None


@dataclasses.dataclass
class Record:
    """What one run gave. The judging sets its fields by name (rec["result"] = ...), as it
    always has; a name the record does not have is an error, not a new field."""
    mode: Mode
    folder: str
    waited: bool = False
    result: Result = Result.UNJUDGED
    reason: str = ""
    granted: Mode = None
    status: int = None
    signal: int = None
    verdict: str = None
    refresh: str = None
    refresh_ticks: tuple = None
    fps: int = None
    mb_s: int = None
    frame_ticks: tuple = None
    seconds: float = None
    differing_pixels: int = None
    files: dict = dataclasses.field(default_factory=dict)
    # Read from a report: the ticks it gives each figure ("fps", "mb_s"), in place of frame_ticks.
    report_ticks: dict = None
    # The result the expectations give the mode (a result's word, "flake" or None).
    expected: str = None
    # With --retry, every try of a run that was tried again, this one's included, in order.
    tries: list = None
    # With --repeat, every repetition's record, and (low, high) of each figure over them.
    repeats: list = None
    spread: dict = None

    # The judging names results by their words and modes as tuples.
    _TAKES = {"result": Result.of, "granted": Mode.of}

    def __setattr__(self, name, value):
        super().__setattr__(name, self._TAKES[name](value) if name in self._TAKES else value)

    def __getitem__(self, name):
        if name not in self.__dataclass_fields__:
            raise KeyError(name)
        return getattr(self, name)

    def __setitem__(self, name, value):
        if name not in self.__dataclass_fields__:
            raise KeyError("a run's record has no field %r" % name)
        setattr(self, name, value)

    def update(self, **fields):
        for name, value in fields.items():
            self[name] = value

    def progress(self):
        """The run in a few words, for the progress line."""
        words = self.result.word
        if self.reason:
            words += " (%s)" % self.reason
        if self.fps is not None:
            words += ", %d FPS" % self.fps
        return words

    @property
    def outcome(self):
        return outcome(self.result, self.expected)

    @property
    def failing(self):
        """A failure the expectations did not expect: what fails the sweep and is tried again."""
        return failing(self.result, self.expected)

    @property
    def verdict_given_expected(self):
        return verdict(self.result, self.expected)

    @property
    def ran(self):
        """False for a run the sweep did not start (interrupted, or its folder unwritable)."""
        return not self.reason.startswith("not run")

    # -- report.json

    def figure(self, name):
        """report.json's figure "fps" or "mb_s": the value and the ticks it came from."""
        one = _one(self.frame_ticks) if self.report_ticks is None else self.report_ticks.get(name)
        return {"value": getattr(self, name), "ticks": one,
                "below_resolution": one is not None and one < RESOLUTION_TICKS}

    def to_json(self):
        refresh = None
        if self.refresh is not None:
            refresh = {"text": self.refresh, "hz": logfacts.refresh_hz(self.refresh),
                       "ticks": _one(self.refresh_ticks)}
        files = {key: self.path(key) for key in self.files}
        out = {"result": self.result.word, "reason": self.reason, "status": self.status, "signal": self.signal,
               "verdict": self.verdict, "granted": self.granted.to_json() if self.granted else None,
               "differing_pixels": self.differing_pixels, "refresh": refresh,
               "fps": self.figure("fps"), "mb_s": self.figure("mb_s"), "seconds": self.seconds,
               "files": files}
        if self.expected is not None:
            out["expected"], out["outcome"] = self.expected, self.outcome
        if self.tries:
            out["tries"] = [dict(rec.to_json(), folder=rec.folder) for rec in self.tries]
        if self.repeats:
            out["repeats"] = [dict(rec.to_json(), folder=rec.folder) for rec in self.repeats]
            out["spread"] = {name: {"low": low, "high": high} for name, (low, high) in self.spread.items()}
        return out

    @classmethod
    def from_json(cls, run, mode, folder, waited=False):
        """A run of report.json; figures keep what the report holds of their ticks."""
        def figure(name):
            return (run.get(name) or {}).get("value")
        refresh = run.get("refresh") or {}
        prefix = folder + "/"
        files = {key: path[len(prefix):] if path.startswith(prefix) else path
                 for key, path in (run.get("files") or {}).items()}
        def runs(key):
            listed = run.get(key)
            if not isinstance(listed, list):
                return None
            return [cls.from_json(r, mode, r.get("folder") or folder, waited) for r in listed]
        spread = {name: (v.get("low"), v.get("high")) for name, v in (run.get("spread") or {}).items()
                  if isinstance(v, dict)} or None
        return cls(mode=mode, folder=folder, waited=waited, result=Result.of(run["result"]),
                   reason=run.get("reason") or "", granted=Mode.from_json(run.get("granted")),
                   status=run.get("status"), signal=run.get("signal"), verdict=run.get("verdict"),
                   refresh=refresh.get("text"),
                   refresh_ticks=(refresh["ticks"],) * 2 if refresh.get("ticks") is not None else None,
                   fps=figure("fps"), mb_s=figure("mb_s"), seconds=run.get("seconds"),
                   differing_pixels=run.get("differing_pixels"), files=files,
                   report_ticks={name: (run.get(name) or {}).get("ticks") for name in ("fps", "mb_s")},
                   expected=run.get("expected"), tries=runs("tries"), repeats=runs("repeats"), spread=spread)

    def path(self, key):
        """A file of the run, relative to the report folder, or None. A run's own files are bare
        names in its folder; a name with a folder in it (a flake's, from the try that passed) is
        already relative to the report folder."""
        if key not in self.files:
            return None
        name = self.files[key]
        return name if "/" in name else "%s/%s" % (self.folder, name)


def record(asked, folder_name):
    """A run's record before it is judged; `asked` is a Mode or (width, height, bpp, full screen)."""
    return Record(Mode.of(asked), folder_name)


@dataclasses.dataclass
class ModeResult:
    """A mode of the sweep with its runs, and the rate the display claims for it."""
    mode: Mode
    first: Record
    waited: Record = None
    claimed_hz: float = None

    def runs(self):
        """("first", record) and, for a mode that was run again waiting, ("waited", record)."""
        yield "first", self.first
        if self.waited is not None:
            yield "waited", self.waited

    @property
    def result(self):
        """The gravest of its runs."""
        return gravest(rec.result for _, rec in self.runs())

    @property
    def worst(self):
        """(which, record) of the gravest run; the first when they are alike."""
        return max(self.runs(), key=lambda pair: pair[1].result.gravity)


def by_mode(modes, records, claimed=None):
    """One ModeResult per mode, in the order of `modes`, from records in any order."""
    entries = {m: ModeResult(m, None, claimed_hz=(claimed or {}).get(m)) for m in modes}
    for rec in records:
        if rec.waited:
            entries[rec.mode].waited = rec
        else:
            entries[rec.mode].first = rec
    return [entries[m] for m in modes]


@dataclasses.dataclass
class Report:
    """A whole sweep: how it ran, where, and every mode's runs."""
    version: str
    command: list
    started: datetime.datetime
    seconds: float
    interrupted: bool
    exit_status: int
    options: dict
    environment: dict
    modes: list
    comparison: dict = None
    # --expect's file, its count of entries and those that matched no mode.
    expectations: dict = None
    # With --rerun, the earlier report's start and host.
    rerun_of: dict = None

    @property
    def waited(self):
        return any(entry.waited is not None for entry in self.modes)

    def totals(self, which="first"):
        return totals(rec.result for entry in self.modes for w, rec in entry.runs() if w == which)

    def to_json(self):
        modes = []
        for entry in self.modes:
            out = {"mode": entry.mode.name, "folder": entry.mode.folder, "asked": entry.mode.to_json()}
            if entry.claimed_hz:
                out["claimed_refresh_hz"] = entry.claimed_hz
            out.update(entry.first.to_json())
            if entry.waited is not None:
                out["waited"] = entry.waited.to_json()
                out["waited"]["files"]["config"] = entry.waited.folder + "/crtc.cfg"
            modes.append(out)
        started = self.started.isoformat(timespec="seconds") if isinstance(self.started, datetime.datetime) \
            else self.started
        doc = {"format": {"name": FORMAT, "version": FORMAT_VERSION},
               "sweep": {"version": self.version, "command": self.command},
               "started": started, "duration_s": round(self.seconds, 3), "interrupted": self.interrupted,
               "exit_status": self.exit_status, "options": self.options, "environment": self.environment,
               "totals": self.totals(), "modes": modes}
        if self.waited:
            doc["waited_totals"] = self.totals("waited")
        if self.comparison is not None:
            doc["comparison"] = self.comparison
        if self.expectations is not None:
            doc["expectations"] = dict(self.expectations, counts=self.outcomes())
        if self.rerun_of is not None:
            doc["rerun_of"] = self.rerun_of
        return doc

    def outcomes(self):
        """How many runs came out as expected, not expected or fixed: a run the expectations do not
        name is not expected when it failed or went unjudged."""
        counts = dict.fromkeys(("expected", "unexpected", "fixed"), 0)
        for entry in self.modes:
            for _, rec in entry.runs():
                if rec.outcome is not None:
                    counts[rec.outcome] += 1
                elif rec.verdict_given_expected is not Verdict.PASS:
                    counts["unexpected"] += 1
        return counts

    @classmethod
    def from_json(cls, doc):
        """The report of a report.json document (KeyError, TypeError or ValueError when it is none)."""
        modes = []
        for entry in doc["modes"]:
            mode = Mode.parse(entry["mode"])
            folder = entry.get("folder") or mode.folder
            first = Record.from_json(entry, mode, folder)
            waited = entry.get("waited")
            if isinstance(waited, dict):
                waited = Record.from_json(waited, mode, folder + "/waited", waited=True)
                waited.files.pop("config", None)
            else:
                waited = None
            modes.append(ModeResult(mode, first, waited, entry.get("claimed_refresh_hz")))
        sweep = doc.get("sweep") or {}
        return cls(version=sweep.get("version"), command=sweep.get("command") or [], started=doc.get("started"),
                   seconds=doc.get("duration_s") or 0.0, interrupted=bool(doc.get("interrupted")),
                   exit_status=doc.get("exit_status"), options=doc.get("options") or {},
                   environment=doc.get("environment") or {}, modes=modes, comparison=doc.get("comparison"),
                   expectations=doc.get("expectations"), rerun_of=doc.get("rerun_of"))
