#!/usr/bin/python3
"""Two sweeps set side by side, mode by mode, and the modes worth running again.

    load(source) -> the Report of a report folder, its .tar.gz, a report.json file or a parsed document
    compare(old, new, share=None, baseline_path=None) -> the report's "comparison"
    rerun_modes(old) -> the modes of `old` that were not right, refused or scaled
    describe(comparison) -> lines for a person

    python3 -m talvorin_sweep compare [--share S] OLD NEW
        prints what changed; exit 1 on a regression, 2 when a report is unreadable

A regression is a run that fails now and did not before, each judged against the
expectation it ran with (expect.verdict), a fix one whose result failed and now
passes; any other change of result, such as right to scaled, is a change.
A figure is listed when it moved by more than the share and lies outside the
spread either report measured over its repetitions (--repeat); figures of
sweeps that ran modes side by side are not set beside those of single runs.
"""
import argparse
import json
import sys

from . import command, intake, logfacts
from .records import Report
from .results import Verdict

FIGURES = ("fps", "mb_s", "refresh_hz", "seconds")
# Single runs' figures move by 10 to 30 % between clean sweeps of one machine; a listed move must
# stand above that.
DEFAULT_SHARE = 0.4
# Medians of a few repetitions are steadier, yet move by some per cent between clean sweeps
# (another X server, another load) even where their own spread is narrower.
MIN_SHARE = 0.1

# A report from outside that cannot be used: its text is one line, escaped, naming the source.
ReportError = intake.Unusable


def load(source):
    """The Report of a source (a Report is taken as it is); ReportError when it is none."""
    if isinstance(source, Report):
        return source
    if isinstance(source, dict):
        doc, where = intake.check(intake.Report(source, "the document", None)).document, "the document"
    else:
        report = intake.load(source)
        doc, where = report.document, intake.shown(report.where)
    try:
        return Report.from_json(doc)
    except (KeyError, TypeError, ValueError, AttributeError) as e:
        raise ReportError("%s is not a sweep report (%s)" % (where, e)) from None


def _figure(rec, name):
    if name == "seconds":
        return rec.seconds
    if name == "refresh_hz":
        return logfacts.refresh_hz(rec.refresh)
    figure = rec.figure(name)
    # A figure the clock could not resolve has not moved, whatever it says.
    return None if figure["below_resolution"] else figure["value"]


def _change(mode, which, old, new):
    change = {"mode": mode.name, "old": old.result.word, "new": new.result.word}
    if which == "waited":
        change["run"] = "waited"
    if old.reason:
        change["old_reason"] = old.reason
    if new.reason:
        change["new_reason"] = new.reason
    return change


def _jobs(report):
    jobs = (report.options or {}).get("jobs")
    return jobs if isinstance(jobs, int) and jobs >= 1 else 1


def _apart(old, new):
    """Why the figures of the two reports cannot be set side by side, or None: modes run side by
    side share the machine, so their figures are not those of one run at a time."""
    a, b = _jobs(old), _jobs(new)
    if a == b:
        return None

    def words(n):
        return "one mode at a time" if n == 1 else "%d modes side by side (--jobs %d)" % (n, n)
    return "figures not compared: the baseline ran %s, this sweep %s" % (words(a), words(b))


def _spread(rec, name):
    if name == "refresh_hz" or not rec.spread or name not in rec.spread:
        return None
    low, high = rec.spread[name]
    return (low, high) if low is not None and high is not None else None


def _limit(was, rec, name, share):
    """The share a figure must move by to be listed: --share where given; else the larger spread
    of the two runs' repetitions as a share of their medians (MIN_SHARE at the least), or
    DEFAULT_SHARE for single runs."""
    if share is not None:
        return share
    shares = []
    for run in (was, rec):
        spread, middle = _spread(run, name), _figure(run, name)
        if spread is None or not middle:
            return DEFAULT_SHARE
        shares.append((spread[1] - spread[0]) / middle)
    return max(shares + [MIN_SHARE])


def _inside(value, spread):
    return spread is not None and spread[0] <= value <= spread[1]


def compare(old, new, share=None, baseline_path=None):
    """What changed from `old` to `new` (sources load takes). `share`: how far a figure may move
    before it is listed; None sets it from the spreads, or DEFAULT_SHARE."""
    old, new = load(old), load(new)
    before = {entry.mode: entry for entry in old.modes}
    after = {entry.mode: entry for entry in new.modes}
    apart = _apart(old, new)
    out = {"baseline": {"path": baseline_path or "", "started": _time(old.started),
                        "host": (old.environment or {}).get("host"), "sweep_version": old.version},
           "share": DEFAULT_SHARE if share is None else share, "share_from_spread": share is None,
           "figures_apart": apart,
           "regressions": [], "fixes": [], "changed": [], "new": [], "gone": [], "moved": []}
    for mode, entry in after.items():
        if mode not in before:
            out["new"].append({"mode": mode.name, "result": entry.first.result.word})
            continue
        old_runs = dict(before[mode].runs())
        for which, rec in entry.runs():
            was = old_runs.get(which)
            if was is None:
                continue
            if was.result is not rec.result:
                # Each run judged against the expectation it had when it ran.
                if rec.failing and not was.failing:
                    out["regressions"].append(_change(mode, which, was, rec))
                elif was.result.failing and rec.result.verdict is Verdict.PASS:
                    out["fixes"].append(_change(mode, which, was, rec))
                else:
                    out["changed"].append(_change(mode, which, was, rec))
                # The change of result is the news; figures of runs that ended otherwise are not.
                continue
            for name in FIGURES if apart is None else ():
                a, b = _figure(was, name), _figure(rec, name)
                if a is None or b is None or a <= 0:
                    continue
                # A move inside what either sweep measured between its own repetitions is noise.
                if _inside(b, _spread(was, name)) or _inside(a, _spread(rec, name)):
                    continue
                moved, limit = (b - a) / a, _limit(was, rec, name, share)
                if abs(moved) > limit:
                    out["moved"].append({"mode": mode.name, "figure": name, "run": which, "old": a, "new": b,
                                         "share": round(moved, 4), "limit": round(limit, 4)})
    out["gone"] = [{"mode": mode.name, "result": entry.first.result.word} for mode, entry in before.items()
                   if mode not in after]
    return out


def started_text(started):
    return started.isoformat(timespec="seconds") if hasattr(started, "isoformat") else started


_time = started_text


def rerun_modes(old):
    """The modes of `old` to run again: those with a run that was not right, refused or scaled."""
    return [entry.mode for entry in load(old).modes if not entry.result.ok]


def describe(comparison):
    lines = []
    base = comparison["baseline"]
    lines.append("against %s (%s%s)" % (base.get("path") or "the baseline", base.get("started"),
                                         ", " + base["host"] if base.get("host") else ""))
    for key, word in (("regressions", "regression"), ("fixes", "fixed"), ("changed", "changed")):
        for c in comparison[key]:
            run = " (waited)" if c.get("run") == "waited" else ""
            why = ": " + c["new_reason"] if c.get("new_reason") and key != "fixes" else ""
            lines.append("%s %s%s: %s -> %s%s" % (word, c["mode"], run, c["old"], c["new"], why))
    for c in comparison["new"]:
        lines.append("new %s: %s" % (c["mode"], c["result"]))
    for c in comparison["gone"]:
        lines.append("gone %s: was %s" % (c["mode"], c["result"]))
    for c in comparison["moved"]:
        run = " (waited)" if c.get("run") == "waited" else ""
        limit = " (more than %.0f %%)" % (100 * c["limit"]) if "limit" in c and c["limit"] != comparison["share"] else ""
        lines.append("moved %s%s %s: %g -> %g (%+.0f %%)%s" % (c["mode"], run, c["figure"], c["old"], c["new"],
                                                               100 * c["share"], limit))
    if comparison.get("figures_apart"):
        lines.append(comparison["figures_apart"])
    if comparison.get("share_from_spread"):
        limit = "beyond the noise (the spread measured over repetitions, at least %g %%, else %g %%)" % (
            100 * MIN_SHARE, 100 * comparison["share"])
    else:
        limit = "by more than %g %% and beyond any measured spread" % (100 * comparison["share"])
    lines.append("%d regressions, %d fixes, %d other changes, %d new, %d gone, %d figures moved %s" % (
        len(comparison["regressions"]), len(comparison["fixes"]), len(comparison["changed"]), len(comparison["new"]),
        len(comparison["gone"]), len(comparison["moved"]), limit))
    # A baseline's host and a report's reasons come from outside: no escape reaches the terminal.
    return [intake.shown(line) for line in lines]


def share_argument(text):
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0 <= value < 1000 or value != value:
        raise argparse.ArgumentTypeError("a share from 0 upward, such as 0.1 for 10 %%, not %r" % text)
    return value


NAME = "compare"
DESCRIPTION = "what changed between two sweep reports"


def arguments(parser):
    parser.add_argument("--share", type=share_argument, default=None,
                        help="list figures that moved by more than this share of their old value (default: the "
                             "spread both reports measured with --repeat, else %g)" % DEFAULT_SHARE)
    parser.add_argument("--json", action="store_true", help="print the comparison as JSON")
    parser.add_argument("old")
    parser.add_argument("new")


def run(args, prog):
    try:
        result = compare(args.old, args.new, args.share, args.old)
    except ReportError as e:
        print("%s: %s" % (prog, e), file=sys.stderr)
        return 2
    if args.json:
        print(json.dumps(result, indent=1))
    else:
        print("\n".join(describe(result)))
    return 1 if result["regressions"] else 0


if __name__ == "__main__":
    sys.exit(command.main(sys.modules[__name__]))
