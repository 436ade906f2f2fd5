"""The sweep's report: summary.csv and index.html over the runs' records, one row
per mode in the order the modes were given."""
import base64
import csv
import html
import json
import math
import os
import urllib.parse

import check
import compare

FIELDS = ("mode", "granted", "result", "reason", "status", "verdict", "refresh", "claimed_refresh_hz", "fps", "mb_s", "ticks",
          "seconds", "differing_pixels", "png", "log", "diff", "console")
WAITED_FIELDS = ("granted", "result", "reason", "status", "verdict", "refresh", "fps", "mb_s", "ticks", "seconds",
                 "differing_pixels", "png", "log", "diff", "console")


def _text(value):
    return "" if value is None else str(value)


def _ticks(rec):
    ticks = rec.get("frame_ticks")
    if not ticks:
        return ""
    return str(ticks[0]) if ticks[0] == ticks[1] else "%d-%d" % tuple(ticks)


def _cells(rec):
    """A record as the report's text cells; paths relative to the report folder."""
    files = rec.get("files", {})

    def where(key):
        return "%s/%s" % (rec["folder"], files[key]) if key in files else ""
    granted = rec.get("granted")
    return {"granted": check.mode_name(*granted) if granted else "", "result": rec["result"],
            "reason": rec["reason"], "status": _text(rec["status"]) if rec["signal"] is None
            else "signal %d" % rec["signal"], "verdict": _text(rec["verdict"]), "refresh": _text(rec["refresh"]),
            "fps": _text(rec["fps"]), "mb_s": _text(rec["mb_s"]), "ticks": _ticks(rec),
            "seconds": "" if rec["seconds"] is None else "%.3f" % rec["seconds"],
            "differing_pixels": _text(rec["differing_pixels"]), "png": where("picture"), "log": where("log"),
            "diff": where("diff"), "console": where("console"), "thumb": where("thumb")}


def rows(modes, runs, records, claimed=None):
    """One dict per mode: its first run's cells, and its waited run's under "waited_"; the rate
    the display claims for the mode, where it gave one."""
    by_mode = {}
    for (mode, _name, waited), rec in zip(runs, records):
        row = by_mode.setdefault(mode, {"mode": check.mode_name(*mode), "label": check.describe_mode(mode),
                                        "claimed_refresh_hz": _text((claimed or {}).get(mode))})
        for key, value in _cells(rec).items():
            row[("waited_" if waited else "") + key] = value
    return [by_mode[m] for m in modes]


def write_csv(path, table, waited):
    header = list(FIELDS) + (["waited_" + f for f in WAITED_FIELDS] if waited else [])
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(header)
        for row in table:
            out.writerow([row.get(k, "") for k in header])


def _href(path):
    return html.escape(urllib.parse.quote(path), quote=True)


# One colour and one word per result, the same as on the matrix page: failures warm, the
# not-judged cold, passes green.
COLOURS = {"right": "#b7e4b0", "wrong": "#f4a09a", "mismatch": "#f7c873", "refused": "#d9d9d9",
           "failed": "#e39ad6", "hung": "#9fb8f2", "crashed": "#c0392b", "unjudged": "#fff3a8"}
INK = {"crashed": "#fff"}
# Fewer clock ticks than this and a figure says more about the 1 ms clock than about the mode.
RESOLUTION_TICKS = 10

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
svg text { font-size: 12px; } rect.queued { fill: #47a; } rect.waited { fill: #e93; }
""" + "".join(".r-%s { background: %s;%s }\n" % (k, v, " color: %s;" % INK[k] if k in INK else "")
              for k, v in COLOURS.items())


def _missing(words="missing"):
    return '<span class="missing">%s</span>' % html.escape(words)


def _mode_text(video):
    return None if video is None else check.mode_name(video["width"], video["height"], video["bpp"],
                                                       video["full_screen"])


def _result(result):
    return '<td class="result r-%s">%s</td>' % (html.escape(result), html.escape(result))


def _figure_cell(figure, digits=0):
    """A logged figure; one the clock cannot resolve says so beside it, one not logged is missing."""
    if not figure or figure.get("value") is None:
        return "<td>%s</td>" % _missing()
    text = "%.*f" % (digits, figure["value"])
    if figure.get("below_resolution"):
        return ('<td class="coarse">%s <small>(%d ticks, below the clock\'s resolution)</small></td>'
                % (text, figure["ticks"]))
    return "<td>%s</td>" % text


def _refresh_cells(run, claimed, with_claimed):
    refresh = run.get("refresh")
    if refresh is None:
        cell = _missing()
    elif refresh.get("hz") is not None:
        cell = "%g Hz" % refresh["hz"]
    else:
        cell = html.escape(refresh.get("text") or "") or _missing()
    cells = ["<td>%s</td>" % cell]
    if with_claimed:
        cells.append("<td>%s</td>" % ("%g Hz" % claimed if claimed else _missing("none claimed")))
    return cells


def _status(run):
    if run.get("signal") is not None:
        return "signal %d" % run["signal"]
    return "" if run.get("status") is None else str(run["status"])


def _picture(stage, entry, run, waited):
    files = run.get("files") or {}
    label = "%s%s: %s" % (check.describe_mode((entry["asked"]["width"], entry["asked"]["height"],
                                               entry["asked"]["bpp"], entry["asked"]["full_screen"])),
                          ", waited" if waited else "", run["result"])
    if run.get("differing_pixels"):
        label += ", %d pixels differ" % run["differing_pixels"]
    thumb = files.get("thumb")
    if not thumb or not os.path.isfile(os.path.join(stage, thumb)):
        cell = _missing("no picture")
    else:
        with open(os.path.join(stage, thumb), "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        img = '<img src="data:image/png;base64,%s" alt="%s">' % (data, html.escape(label, quote=True))
        cell = '<a href="%s">%s</a>' % (_href(files["picture"]), img) if files.get("picture") else img
    if files.get("diff"):
        cell += ' <a href="%s">diff</a>' % _href(files["diff"])
    return "<td>%s</td>" % cell


def _run_cells(stage, entry, run, waited, with_claimed):
    granted = _mode_text(run.get("granted"))
    if granted is None:
        granted_cell = _missing("none")
    elif granted != entry["mode"]:
        granted_cell = "<strong>%s</strong>" % html.escape(granted)
    else:
        granted_cell = html.escape(granted)
    return (["<td>%s</td>" % granted_cell, _result(run["result"]), '<td class="reason">%s</td>' % html.escape(run["reason"] or ""),
             "<td>%s</td>" % html.escape(_status(run))]
            + _refresh_cells(run, entry.get("claimed_refresh_hz"), with_claimed)
            + [_figure_cell(run.get("fps")), _figure_cell(run.get("mb_s")),
               "<td>%s</td>" % ("%.3f" % run["seconds"] if run.get("seconds") is not None else _missing()),
               _picture(stage, entry, run, waited)])


def _environment(doc):
    e = html.escape
    env = doc["environment"]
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
        ("sweep", e("%s, started %s, %.1f s%s" % (doc["sweep"]["version"], doc["started"], doc["duration_s"],
                                                  ", interrupted" if doc.get("interrupted") else ""))),
        ("command", e(" ".join(doc["sweep"].get("command") or [])))]
    return ('<table id="environment">%s</table>'
            % "".join("<tr><th>%s</th><td>%s</td></tr>" % (k, v) for k, v in facts))


def _totals(doc):
    out = []
    for key, words in (("totals", "Modes"), ("waited_totals", "Waited runs")):
        if key not in doc:
            continue
        spans = "".join('<span class="result r-%s%s" data-result="%s">%s %d</span>' % (
            k, "" if n else " zero", k, k, n) for k, n in doc[key].items())
        out.append('<p class="totals" id="%s">%s: %s</p>' % (key, words, spans))
    return out


def _problems(doc):
    rows = []
    for entry in doc["modes"]:
        for which, run in compare.runs(entry):
            if run["result"] in compare.GOOD:
                continue
            log = (run.get("files") or {}).get("log")
            mode = html.escape(entry["mode"])
            rows.append("<tr><td>%s</td><td>%s</td>%s<td>%s</td></tr>" % (
                '<a href="%s">%s</a>' % (_href(log), mode) if log else mode, which,
                _result(run["result"]), html.escape(run["reason"] or "")))
    if not rows:
        return ['<section id="problems"><h2>Problems</h2><p>None: every mode is right or refused.</p></section>']
    return ['<section id="problems"><h2>Problems: %d runs neither right nor refused</h2>' % len(rows),
            '<table id="problem-list"><thead><tr><th>mode</th><th>run</th><th>result</th><th>reason</th></tr>'
            "</thead><tbody>%s</tbody></table></section>" % "".join(rows)]


def _chart(doc, waited):
    """Bars of the transfer speed per mode, queued and (when measured) waited; a missing figure
    is written as missing, not drawn as a bar of 0, and one below the clock's resolution is marked."""
    def speed(run):
        figure = (run or {}).get("mb_s") or {}
        return figure.get("value"), bool(figure.get("below_resolution"))
    bars = [(entry["mode"], speed(entry), speed(entry.get("waited"))) for entry in doc["modes"]]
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


def _comparison(doc):
    """What changed against the baseline, regressions marked, as a list."""
    if "comparison" not in doc:
        return []
    import compare
    lines = compare.describe(doc["comparison"])
    items = "".join('<li class="%s">%s</li>' % ("regression" if line.startswith("regression ") else "change",
                                                html.escape(line)) for line in lines[1:])
    return ['<section id="comparison"><h2>Changes %s</h2><ul>%s</ul></section>' % (html.escape(lines[0]), items)]


def write_html(path, stage, doc):
    e = html.escape
    waited = "waited_totals" in doc
    with_claimed = any(entry.get("claimed_refresh_hz") for entry in doc["modes"])
    title = "Video mode sweep: %d modes on %s%s" % (len(doc["modes"]), doc["environment"].get("host") or "?",
                                                    ", interrupted" if doc.get("interrupted") else "")
    run_head = (["granted", "result", "reason", "status", "refresh measured"] + (["refresh claimed"] if with_claimed
                                                                                   else [])
                + ["FPS", "MB/s", "seconds", "picture"])
    head = ["mode"] + run_head + (["waited " + h for h in run_head] if waited else [])
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           "<title>%s</title><style>%s</style></head><body>" % (e(title), STYLE), "<h1>%s</h1>" % e(title),
           _environment(doc), *_totals(doc), *_comparison(doc), *_problems(doc),
           "<h2>Every mode</h2>",
           "<p>Each picture is compared, pixel by pixel, with the test picture of the mode granted, at the "
           "coarser of the mode's and the screen's channel precision. A granted mode other than the one asked is "
           "a mismatch. A figure marked below the clock's resolution came from fewer than %d ticks of its 1 ms "
           "clock. Each thumbnail links to the full capture.</p>" % RESOLUTION_TICKS,
           '<table id="modes"><thead><tr>%s</tr></thead><tbody>' % "".join("<th>%s</th>" % e(h) for h in head)]
    for entry in doc["modes"]:
        log = (entry.get("files") or {}).get("log")
        cells = ['<td><a href="%s">%s</a></td>' % (_href(log), e(entry["mode"])) if log
                 else "<td>%s</td>" % e(entry["mode"])]
        for which, run in compare.runs(entry):
            cells += _run_cells(stage, entry, run, which == "waited", with_claimed)
        if waited and "waited" not in entry:
            cells += ["<td></td>"] * len(run_head)
        out.append("<tr>%s</tr>" % "".join(cells))
    out.append("</tbody></table>")
    out.append("<h2>Transfer speed per mode</h2>")
    out.append("<p>MB/s from each log, on a logarithmic scale; * marks a figure below the clock's "
               "resolution.</p>")
    if waited:
        out.append("<p>Blue: presentations queued (no crtc.cfg); orange: each presentation waited "
                   "(use_vsync = 1).</p>")
    out.append(_chart(doc, waited))
    out.append("</body></html>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def tally(records):
    counts = {k: 0 for k in check.RESULTS}
    for rec in records:
        counts[rec["result"]] += 1
    return counts


# ---------------------------------------------------------------- report.json

def _video_mode(mode):
    return None if mode is None else {"width": mode[0], "height": mode[1], "bpp": mode[2],
                                      "full_screen": bool(mode[3])}


def _figure(value, ticks):
    # The ticks only when the logged figures allow one count alone.
    one = ticks[0] if ticks and ticks[0] == ticks[1] else None
    return {"value": value, "ticks": one, "below_resolution": one is not None and one < 10}


def _run_json(rec):
    refresh = None
    if rec["refresh"] is not None:
        hz = check.REFRESH_FIGURE.search(rec["refresh"])
        ticks = rec["refresh_ticks"]
        refresh = {"text": rec["refresh"], "hz": float(hz.group(1)) if hz else None,
                   "ticks": ticks[0] if ticks and ticks[0] == ticks[1] else None}
    files = {key: "%s/%s" % (rec["folder"], name) for key, name in rec["files"].items()}
    return {"result": rec["result"], "reason": rec["reason"], "status": rec["status"], "signal": rec["signal"],
            "verdict": rec["verdict"], "granted": _video_mode(rec["granted"]),
            "differing_pixels": rec["differing_pixels"], "refresh": refresh,
            "fps": _figure(rec["fps"], rec["frame_ticks"]), "mb_s": _figure(rec["mb_s"], rec["frame_ticks"]),
            "seconds": rec["seconds"], "files": files}


def document(sweep, modes, runs, records, env, claimed=None):
    """report.json's document: the sweep, where it ran (`env`, environment.gather's) and every
    mode's runs. `sweep` holds version, command, started (a datetime), seconds, interrupted,
    status, options; `claimed` the refresh rate the display claims per mode, where it gave one."""
    totals = {False: tally([]), True: tally([])}
    by_mode = {}
    for (mode, name, waited), rec in zip(runs, records):
        totals[waited][rec["result"]] += 1
        entry = by_mode.setdefault(mode, {"mode": check.mode_name(*mode), "folder": name.split("/")[0],
                                          "asked": _video_mode(mode)})
        if claimed and mode in claimed:
            entry["claimed_refresh_hz"] = claimed[mode]
        if waited:
            entry["waited"] = _run_json(rec)
            if os.path.basename(name) == "waited":
                entry["waited"]["files"]["config"] = name + "/crtc.cfg"
        else:
            entry.update(_run_json(rec))
    doc = {
        "format": {"name": "talvorin-sweep-report", "version": 1},
        "sweep": {"version": sweep["version"], "command": sweep["command"]},
        "started": sweep["started"].isoformat(timespec="seconds"),
        "duration_s": round(sweep["seconds"], 3),
        "interrupted": sweep["interrupted"],
        "exit_status": sweep["status"],
        "options": sweep["options"],
        "environment": env,
        "totals": totals[False],
        "modes": [by_mode[m] for m in modes]}
    if any(run[2] for run in runs):
        doc["waited_totals"] = totals[True]
    return doc


def write_json(path, doc):
    with open(path, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")
