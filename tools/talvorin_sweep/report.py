"""The sweep's report files, each written from the same records.Report: summary.csv
(one row per mode in the order the modes were given), report.json and index.html."""
import base64
import csv
import html
import json
import math
import os
import urllib.parse

from . import compare, logfacts
from .records import RESOLUTION_TICKS
from .results import OK_WORDS, Result, Verdict, either

FIELDS = ("mode", "granted", "result", "reason", "status", "verdict", "refresh", "claimed_refresh_hz", "fps", "mb_s", "ticks",
          "seconds", "differing_pixels", "png", "log", "diff", "console", "expected", "outcome", "tries",
          "fps_spread", "mb_s_spread", "seconds_spread")
WAITED_FIELDS = ("granted", "result", "reason", "status", "verdict", "refresh", "fps", "mb_s", "ticks", "seconds",
                 "differing_pixels", "png", "log", "diff", "console", "expected", "outcome", "tries",
                 "fps_spread", "mb_s_spread", "seconds_spread")


def _text(value):
    return "" if value is None else str(value)


def _ticks(rec):
    ticks = rec.frame_ticks
    if not ticks:
        return ""
    return str(ticks[0]) if ticks[0] == ticks[1] else "%d-%d" % tuple(ticks)


def _spread_text(rec, name):
    """low..high of a figure over the repetitions, or empty."""
    if not rec.spread or name not in rec.spread:
        return ""
    return "%g..%g" % rec.spread[name]


def _cells(rec):
    """A record as the report's text cells; paths relative to the report folder."""
    def where(key):
        return rec.path(key) or ""
    return {"expected": _text(rec.expected), "outcome": _text(rec.outcome),
            "tries": " ".join("%s:%s" % (done.folder, done.result) for done in rec.tries or ()),
            "fps_spread": _spread_text(rec, "fps"), "mb_s_spread": _spread_text(rec, "mb_s"),
            "seconds_spread": _spread_text(rec, "seconds"),"granted": rec.granted.name if rec.granted else "", "result": rec.result.word,
            "reason": rec.reason, "status": _text(rec.status) if rec.signal is None else "signal %d" % rec.signal,
            "verdict": _text(rec.verdict), "refresh": _text(rec.refresh),
            "fps": _text(rec.fps), "mb_s": _text(rec.mb_s), "ticks": _ticks(rec),
            "seconds": "" if rec.seconds is None else "%.3f" % rec.seconds,
            "differing_pixels": _text(rec.differing_pixels), "png": where("picture"), "log": where("log"),
            "diff": where("diff"), "console": where("console"), "thumb": where("thumb")}


def rows(report):
    """One dict per mode: its first run's cells, and its waited run's under "waited_"; the rate
    the display claims for the mode, where it gave one."""
    table = []
    for entry in report.modes:
        row = {"mode": entry.mode.name, "label": entry.mode.label, "claimed_refresh_hz": _text(entry.claimed_hz)}
        for which, rec in entry.runs():
            for key, value in _cells(rec).items():
                row[("waited_" if which == "waited" else "") + key] = value
        table.append(row)
    return table


def write_csv(path, report):
    header = list(FIELDS) + (["waited_" + f for f in WAITED_FIELDS] if report.waited else [])
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(header)
        for row in rows(report):
            out.writerow([row.get(k, "") for k in header])


def write_json(path, report):
    with open(path, "w") as f:
        json.dump(report.to_json(), f, indent=1)
        f.write("\n")


def _href(path):
    return html.escape(urllib.parse.quote(path), quote=True)


STYLE = """body { font: 13px/1.3 sans-serif; margin: 8px; color: #111; }
h1 { font-size: 18px; margin: 0 0 6px; } h2 { font-size: 15px; margin: 14px 0 4px; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 1px 4px; text-align: left; vertical-align: middle; }
th { background: #eee; font-weight: 600; }
#modes td { white-space: nowrap; } #modes td.reason { white-space: normal; min-width: 14em; max-width: 30em; }
#modes img { display: block; }
#environment th { background: none; font-weight: normal; color: #555; border: none; padding: 0 8px 0 0; }
#environment td { border: none; padding: 0; }
.result { font-weight: 600; }
span.result { display: inline-block; padding: 1px 6px; margin: 0 4px 2px 0; border: 1px solid #888; }
.missing { color: #777; font-style: italic; }
.coarse { color: #8a4b00; }
.zero { opacity: 0.55; }
li.regression { color: #a00; font-weight: bold; }
.o-unexpected { font-weight: bold; color: #a00; } .o-fixed { font-weight: bold; color: #075; }
.spread { color: #555; }
svg text { font-size: 12px; } rect.queued { fill: #47a; } rect.waited { fill: #e93; }
""" + "".join(".r-%s { background: %s; color: %s; }\n" % (r.word, r.colour, r.ink) for r in Result)


def _missing(words="missing"):
    return '<span class="missing">%s</span>' % html.escape(words)


def _result(result):
    return '<td class="result r-%s">%s</td>' % (result.word, result.word)


def _figure_cell(figure, digits=0, spread=None):
    """A logged figure; one the clock cannot resolve says so beside it, one not logged is missing;
    over repetitions, the median with its spread."""
    if figure["value"] is None:
        return "<td>%s</td>" % _missing()
    text = "%.*f" % (digits, figure["value"])
    if spread:
        text += ' <small class="spread">(%.*f..%.*f)</small>' % (digits, spread[0], digits, spread[1])
    if figure["below_resolution"]:
        return ('<td class="coarse">%s <small>(%d ticks, below the clock\'s resolution)</small></td>'
                % (text, figure["ticks"]))
    return "<td>%s</td>" % text


def _refresh_cells(rec, claimed, with_claimed):
    hz = logfacts.refresh_hz(rec.refresh)
    if rec.refresh is None:
        cell = _missing()
    elif hz is not None:
        cell = "%g Hz" % hz
    else:
        cell = html.escape(rec.refresh) or _missing()
    cells = ["<td>%s</td>" % cell]
    if with_claimed:
        cells.append("<td>%s</td>" % ("%g Hz" % claimed if claimed else _missing("none claimed")))
    return cells


def _status(rec):
    if rec.signal is not None:
        return "signal %d" % rec.signal
    return "" if rec.status is None else str(rec.status)


def _picture(stage, rec):
    label = "%s%s: %s" % (rec.mode.label, ", waited" if rec.waited else "", rec.result)
    if rec.differing_pixels:
        label += ", %d pixels differ" % rec.differing_pixels
    thumb = rec.path("thumb")
    if not thumb or not os.path.isfile(os.path.join(stage, thumb)):
        cell = _missing("no picture")
    else:
        with open(os.path.join(stage, thumb), "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        img = '<img src="data:image/png;base64,%s" alt="%s">' % (data, html.escape(label, quote=True))
        cell = '<a href="%s">%s</a>' % (_href(rec.path("picture")), img) if rec.path("picture") else img
    if rec.path("diff"):
        cell += ' <a href="%s">diff</a>' % _href(rec.path("diff"))
    if rec.path("expected"):
        cell += ' <a href="%s">expected</a>' % _href(rec.path("expected"))
    return "<td>%s</td>" % cell


def _expectation_cell(rec):
    """What the expectations said of the run and how it came out; a fix says to update them."""
    if rec.expected is None:
        return "<td>%s</td>" % _missing("none")
    words = {"expected": "as expected", "unexpected": "not expected", "fixed": "fixed: update the expectations"}
    return '<td>%s <span class="o-%s">%s</span></td>' % (html.escape(rec.expected), rec.outcome,
                                                          words[rec.outcome])


def _tries_cell(rec):
    """Each try of a run tried again, linked to its picture (or its log where it has none)."""
    if not rec.tries:
        return "<td></td>"
    links = []
    for n, done in enumerate(rec.tries, 1):
        target = done.path("picture") or done.path("log")
        text = "try %d: %s" % (n, done.result)
        links.append('<a href="%s">%s</a>' % (_href(target), html.escape(text)) if target else html.escape(text))
    return "<td>%s</td>" % "<br>".join(links)


def _run_cells(stage, entry, rec, with_claimed):
    if rec.granted is None:
        granted_cell = _missing("none")
    elif rec.granted != entry.mode:
        granted_cell = "<strong>%s</strong>" % html.escape(rec.granted.name)
    else:
        granted_cell = html.escape(rec.granted.name)
    spread = rec.spread or {}
    seconds = "%.3f" % rec.seconds if rec.seconds is not None else _missing()
    if rec.seconds is not None and "seconds" in spread:
        seconds += ' <small class="spread">(%.3f..%.3f)</small>' % spread["seconds"]
    return (["<td>%s</td>" % granted_cell, _result(rec.result), '<td class="reason">%s</td>' % html.escape(rec.reason),
             "<td>%s</td>" % html.escape(_status(rec))]
            + _refresh_cells(rec, entry.claimed_hz, with_claimed)
            + [_figure_cell(rec.figure("fps"), spread=spread.get("fps")),
               _figure_cell(rec.figure("mb_s"), spread=spread.get("mb_s")), "<td>%s</td>" % seconds,
               _picture(stage, rec), _expectation_cell(rec), _tries_cell(rec)])


def _environment(report):
    e = html.escape
    env = report.environment or {}
    missing = env.get("missing") or {}

    def unknown(*keys):
        why = next((missing[k] for k in keys if k in missing), None)
        return _missing("unknown" + (" (%s)" % why if why else ""))
    server = env.get("x_server")
    screen = (env.get("display") or {}).get("screen")
    sdl = env.get("sdl")
    tool = env.get("tool") or {}
    kernel = env.get("kernel") or {}
    cpu = env.get("cpu") or {}
    display = env.get("display") or {}
    facts = [
        ("host", e(env.get("host") or "")),
        ("date", e(env.get("date") or "")),
        ("kernel", e("%s %s %s" % (kernel.get("name", ""), kernel.get("release", ""), kernel.get("machine", "")))),
        ("CPU", e("%s, %s cores" % (cpu.get("model") or "unknown model", cpu.get("count") or "?"))),
        ("X server", e("%s %s (release %s)" % (server["vendor"], server.get("version") or "", server["release"]))
         if server else unknown("x_server")),
        ("display", e("%s%s" % (display.get("name", ""), ", the sweep's own Xvfb" if display.get("private") else ""))),
        ("screen", e("%d x %d, depth %d%s" % (screen["width"], screen["height"], screen["depth"],
                                              ", %s visual" % screen["visual"]["class"] if screen.get("visual")
                                              else "")) if screen else unknown("display", "x_server")),
        ("SDL library", e("%s, version %s%s" % (sdl["path"], sdl.get("version") or "unknown",
                                                 ", over SDL 2" if sdl.get("compatibility") else ""))
         if sdl else unknown("sdl")),
        ("tool", e("%s, version %s" % (tool.get("path", ""), tool.get("version") or "unknown"))),
        ("sweep", e("%s, started %s, %.1f s%s" % (report.version, _time(report.started), round(report.seconds, 3),
                                                  ", interrupted" if report.interrupted else ""))),
        ("command", e(" ".join(report.command)))]
    return ('<table id="environment">%s</table>'
            % "".join("<tr><th>%s</th><td>%s</td></tr>" % (k, v) for k, v in facts))


def _time(started):
    return started.isoformat(timespec="seconds") if hasattr(started, "isoformat") else started


def _totals(report):
    out = []
    for which, key, words in (("first", "totals", "Modes"), ("waited", "waited_totals", "Waited runs")):
        if which == "waited" and not report.waited:
            continue
        spans = "".join('<span class="result r-%s%s" data-result="%s">%s %d</span>' % (
            k, "" if n else " zero", k, k, n) for k, n in report.totals(which).items())
        out.append('<p class="totals" id="%s">%s: %s</p>' % (key, words, spans))
    return out


def _problem(rec):
    """A run to look into: a failure or an unjudged one the expectations did not expect, a flake,
    a fix to write into the expectations."""
    return rec.verdict_given_expected is not Verdict.PASS or rec.result is Result.FLAKE or rec.outcome == "fixed"


def _problems(report):
    rows = []
    for entry in report.modes:
        for which, rec in entry.runs():
            if not _problem(rec):
                continue
            mode = html.escape(entry.mode.name)
            rows.append('<tr><td>%s</td><td>%s</td>%s<td>%s</td>%s</tr>' % (
                '<a href="#%s">%s</a>' % (html.escape(urllib.parse.quote(row_id(entry.mode), safe=":"), quote=True),
                                          mode), which,
                _result(rec.result), html.escape(rec.reason), _expectation_cell(rec)))
    expected = (" or as expected" if report.expectations is not None else "")
    if not rows:
        return ['<section id="problems"><h2>Problems</h2><p>None: every mode is %s%s.</p></section>'
                % (either(OK_WORDS), expected)]
    return ['<section id="problems"><h2>Problems: %d runs not %s%s</h2>' % (len(rows), either(OK_WORDS), expected),
            '<table id="problem-list"><thead><tr><th>mode</th><th>run</th><th>result</th><th>reason</th>'
            "<th>expected</th></tr></thead><tbody>%s</tbody></table></section>" % "".join(rows)]


def row_id(mode):
    """The id of a mode's row: other pages (the matrix) link to index.html#mode-NAME."""
    return "mode-" + mode.name


def _expectations(report):
    """The expectations' file, the counts of expected, unexpected and fixed runs, and the entries
    that took no mode."""
    if report.expectations is None:
        return []
    counts = report.outcomes()
    out = ['<p id="expectations">Expectations %s: %d expected, <span class="o-unexpected">%d not expected</span>'
           ', <span class="o-fixed">%d fixed%s</span></p>' % (
               html.escape(report.expectations.get("path") or ""), counts["expected"], counts["unexpected"],
               counts["fixed"], ": update the expectations" if counts["fixed"] else "")]
    unmatched = report.expectations.get("unmatched") or []
    if unmatched:
        out.append('<p id="unmatched">Entries that matched no mode: %s</p>' % ", ".join(
            "%s (line %d, %s)" % (html.escape(e["mode"]), e["line"], html.escape(e["expected"])) for e in unmatched))
    return out


def _chart(report, waited):
    """Bars of the transfer speed per mode, queued and (when measured) waited; a missing figure
    is written as missing, not drawn as a bar of 0, and one below the clock's resolution is marked."""
    def speed(rec):
        figure = rec.figure("mb_s") if rec is not None else {"value": None, "below_resolution": False}
        return figure["value"], figure["below_resolution"]
    bars = [(entry.mode.name, speed(entry.first), speed(entry.waited)) for entry in report.modes]
    top = max([v for _, q, w in bars for v, _ in (q, w) if v] + [1])
    line, left, width = 18, 170, 600

    def length(value):
        # Logarithmic: queued 32-bit figures run a thousand times above converted ones.
        return int(width * math.log10(1 + value) / math.log10(1 + top))

    def words(figure):
        value, coarse = figure
        return "missing" if value is None else "%d%s" % (value, "*" if coarse else "")
    out = ['<svg xmlns="http://www.w3.org/2000/svg" role="img" aria-label="transfer speed per mode" '
           'width="%d" height="%d">' % (left + width + 200, line * len(bars) + 10)]
    for i, (mode, queued, waited_speed) in enumerate(bars):
        y = 5 + i * line
        out.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (left - 6, y + 12, html.escape(mode)))
        half = (line - 4) // (2 if waited else 1)
        for figure, kind, offset in ((queued, "queued", 0), (waited_speed, "waited", half))[:2 if waited else 1]:
            if figure[0] is not None:
                out.append('<rect class="%s" x="%d" y="%d" width="%d" height="%d"><title>%s%s: %s MB/s</title></rect>'
                           % (kind, left, y + offset, length(figure[0]), half, html.escape(mode),
                              " waited" if kind == "waited" else "", words(figure)))
        text = words(queued) + (" / " + words(waited_speed) if waited else "")
        longest = max(v for v, _ in (queued, waited_speed) if v is not None) if any(
            v is not None for v, _ in (queued, waited_speed)) else 0
        out.append('<text x="%d" y="%d">%s MB/s</text>' % (left + length(longest) + 4, y + 12, text))
    out.append("</svg>")
    return "\n".join(out)


def _comparison(report):
    """What changed against the baseline, regressions marked, as a list."""
    if report.comparison is None:
        return []
    lines = compare.describe(report.comparison)
    items = "".join('<li class="%s">%s</li>' % ("regression" if line.startswith("regression ") else "change",
                                                html.escape(line)) for line in lines[1:])
    return ['<section id="comparison"><h2>Changes %s</h2><ul>%s</ul></section>' % (html.escape(lines[0]), items)]


def write_html(path, stage, report):
    e = html.escape
    waited = report.waited
    with_claimed = any(entry.claimed_hz for entry in report.modes)
    title = "Video mode sweep: %d modes on %s%s" % (len(report.modes), (report.environment or {}).get("host") or "?",
                                                    ", interrupted" if report.interrupted else "")
    run_head = (["granted", "result", "reason", "status", "refresh measured"]
                + (["refresh claimed"] if with_claimed else []) + ["FPS", "MB/s", "seconds", "picture", "expected",
                                                                   "tries"])
    head = ["mode"] + run_head + (["waited " + h for h in run_head] if waited else [])
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           "<title>%s</title><style>%s</style></head><body>" % (e(title), STYLE), "<h1>%s</h1>" % e(title),
           _environment(report), *_totals(report), *_expectations(report), *_comparison(report),
           *_problems(report),
           "<h2>Every mode</h2>",
           "<p>Each picture is compared, pixel by pixel, with the test picture of the mode granted, at the "
           "coarser of the mode's and the screen's channel precision. A granted mode other than the one asked is "
           "a mismatch. A figure marked below the clock's resolution came from fewer than %d ticks of its 1 ms "
           "clock. Each thumbnail links to the full capture; a wrong one's diff and the expected picture, the "
           "model it was judged against, are linked beside it.</p>" % RESOLUTION_TICKS,
           '<table id="modes"><thead><tr>%s</tr></thead><tbody>' % "".join("<th>%s</th>" % e(h) for h in head)]
    for entry in report.modes:
        log = entry.first.path("log")
        cells = ['<td><a href="%s">%s</a></td>' % (_href(log), e(entry.mode.name)) if log
                 else "<td>%s</td>" % e(entry.mode.name)]
        for _, rec in entry.runs():
            cells += _run_cells(stage, entry, rec, with_claimed)
        if waited and entry.waited is None:
            cells += ["<td></td>"] * len(run_head)
        out.append('<tr id="%s">%s</tr>' % (e(row_id(entry.mode), quote=True), "".join(cells)))
    out.append("</tbody></table>")
    out.append("<h2>Transfer speed per mode</h2>")
    out.append("<p>MB/s from each log, on a logarithmic scale; * marks a figure below the clock's "
               "resolution.</p>")
    if waited:
        out.append("<p>Blue: presentations queued (no crtc.cfg); orange: each presentation waited "
                   "(use_vsync = 1).</p>")
    out.append(_chart(report, waited))
    out.append("</body></html>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
