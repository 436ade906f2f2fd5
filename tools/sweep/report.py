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

FIELDS = ("mode", "granted", "result", "reason", "status", "verdict", "refresh", "fps", "mb_s", "ticks",
          "seconds", "differing_pixels", "png", "log", "diff", "console")
WAITED_FIELDS = ("granted", "result", "reason", "status", "verdict", "refresh", "fps", "mb_s", "ticks", "seconds",
                 "differing_pixels", "png", "log", "diff")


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


def rows(modes, runs, records):
    """One dict per mode: its first run's cells, and its waited run's under "waited_"."""
    by_mode = {}
    for (mode, _name, waited), rec in zip(runs, records):
        row = by_mode.setdefault(mode, {"mode": check.mode_name(*mode), "label": check.describe_mode(mode)})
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


def _thumb(stage, row, prefix=""):
    thumb = row.get(prefix + "thumb")
    if not thumb:
        return "<span class=none>no picture</span>"
    with open(os.path.join(stage, thumb), "rb") as f:
        data = base64.b64encode(f.read()).decode("ascii")
    cell = '<a href="%s"><img src="data:image/png;base64,%s" alt="%s picture"></a>' % (
        _href(row[prefix + "png"]), data, html.escape(row["mode"]))
    if row.get(prefix + "diff"):
        cell += '<br><a href="%s">diff</a>' % _href(row[prefix + "diff"])
    return cell


def _chart(table, waited):
    """Bars of the transfer speed per mode, queued and (when measured) waited."""
    bars = [(row["mode"], int(row["mb_s"] or 0), int(row.get("waited_mb_s") or 0)) for row in table]
    top = max([b for _, q, w in bars for b in (q, w)] + [1])
    line, left, width = 18, 170, 600

    def length(speed):
        # Logarithmic: queued 32-bit figures run a thousand times above converted ones.
        return int(width * math.log10(1 + speed) / math.log10(1 + top))
    out = ['<svg xmlns="http://www.w3.org/2000/svg" role="img" aria-label="transfer speed per mode" '
           'width="%d" height="%d">' % (left + width + 160, line * len(bars) + 10)]
    for i, (mode, queued, waited_speed) in enumerate(bars):
        y = 5 + i * line
        out.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (left - 6, y + 12, html.escape(mode)))
        half = (line - 4) // (2 if waited else 1)
        out.append('<rect class="queued" x="%d" y="%d" width="%d" height="%d"><title>%s: %d MB/s</title></rect>'
                   % (left, y, length(queued), half, html.escape(mode), queued))
        text = "%d" % queued
        if waited:
            out.append('<rect class="waited" x="%d" y="%d" width="%d" height="%d"><title>%s waited: %d MB/s'
                       '</title></rect>' % (left, y + half, length(waited_speed), half,
                                            html.escape(mode), waited_speed))
            text += " / %d" % waited_speed
        out.append('<text x="%d" y="%d">%s MB/s</text>' % (left + length(max(queued, waited_speed)) + 4,
                                                          y + 12, text))
    out.append("</svg>")
    return "\n".join(out)


STYLE = """body { font-family: sans-serif; margin: 1em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #999; padding: 3px 6px; text-align: left; vertical-align: top; }
td.right, td.refused { background: #cfc; } td.wrong, td.mismatch, td.hung, td.crashed { background: #f99; }
td.unjudged, td.failed { background: #ffc; } .none { color: #777; }
li.regression { color: #a00; font-weight: bold; }
svg text { font-size: 12px; } rect.queued { fill: #47a; } rect.waited { fill: #e93; }"""


def _run_cells(stage, row, prefix):
    e = html.escape
    granted = row.get(prefix + "granted", "")
    if granted and granted != row["mode"]:
        granted = "<strong>%s</strong>" % e(granted)
    else:
        granted = e(granted)
    fps = row.get(prefix + "fps", "")
    ticks = row.get(prefix + "ticks", "")
    return ["<td>%s</td>" % granted,
            '<td class="%s">%s</td>' % (e(row.get(prefix + "result", "")), e(row.get(prefix + "result", ""))),
            "<td>%s</td>" % e(row.get(prefix + "reason", "")), "<td>%s</td>" % e(row.get(prefix + "status", "")),
            "<td>%s</td>" % e(row.get(prefix + "refresh", "")),
            "<td>%s%s</td>" % (e(fps), (" <small>(%s ticks)</small>" % e(ticks)) if ticks else ""),
            "<td>%s</td>" % e(row.get(prefix + "mb_s", "")), "<td>%s</td>" % _thumb(stage, row, prefix)]


def _comparison(doc):
    """What changed against the baseline, regressions first, as a list."""
    if not doc or "comparison" not in doc:
        return []
    import compare
    lines = compare.describe(doc["comparison"])
    items = "".join('<li class="%s">%s</li>' % ("regression" if line.startswith("regression ") else "change",
                                                html.escape(line)) for line in lines[1:])
    return ['<section id="comparison"><h2>Changes %s</h2><ul>%s</ul></section>' % (html.escape(lines[0]), items)]


def write_html(path, stage, table, waited, interrupted, doc=None):
    e = html.escape
    title = "Video mode sweep: %d modes%s" % (len(table), ", interrupted" if interrupted else "")
    run_head = ["granted", "result", "reason", "status", "refresh", "FPS", "MB/s", "picture"]
    head = ["mode"] + run_head + (["waited: " + h for h in run_head] if waited else [])
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           "<title>%s</title><style>%s</style></head><body>" % (e(title), STYLE), "<h1>%s</h1>" % e(title),
           "<p>Each picture is compared, pixel by pixel, with the test picture of the mode granted, at the "
           "coarser of the mode's and the screen's channel precision; the refresh-rate row holds the log's text. "
           "A granted mode other than the one asked is a mismatch. Each thumbnail links to the full capture.</p>",
           *_comparison(doc),
           '<table id="modes"><thead><tr>%s</tr></thead><tbody>' % "".join("<th>%s</th>" % e(h) for h in head)]
    for row in table:
        cells = ['<td><a href="%s">%s</a></td>' % (_href(row["log"]), e(row["mode"])) if row.get("log")
                 else "<td>%s</td>" % e(row["mode"])]
        cells += _run_cells(stage, row, "")
        if waited:
            cells += _run_cells(stage, row, "waited_")
        out.append("<tr>%s</tr>" % "".join(cells))
    out.append("</tbody></table>")
    out.append("<h2>Transfer speed per mode</h2>")
    out.append("<p>MB/s from each log, on a logarithmic scale.</p>")
    if waited:
        out.append("<p>Blue: presentations queued (no crtc.cfg); orange: each presentation waited "
                   "(use_vsync = 1).</p>")
    out.append(_chart(table, waited))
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
