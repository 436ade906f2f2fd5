"""The sweep's report: summary.csv and index.html over the runs' result.json
files, in the order the modes were given; prints the total and returns the
sweep's exit status."""
import argparse
import base64
import csv
import html
import json
import math
import os
import sys
import urllib.parse

FIELDS = ("mode", "status", "verdict", "picture", "differing_pixels", "fps", "mb_s", "png", "log",
          "diff", "console", "why")
WAITED_FIELDS = ("status", "verdict", "picture", "differing_pixels", "fps", "mb_s", "png", "log", "diff")
HEADER = list(FIELDS) + ["waited_" + f for f in WAITED_FIELDS]


def read_modes(stage):
    """(mode, folder, label) lines that the sweep wrote, one per mode, tab-separated."""
    with open(os.path.join(stage, "modes.txt")) as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if line.strip()]


def _result(stage, folder):
    path = os.path.join(stage, folder, "result.json")
    if not os.path.isfile(path):
        return None
    with open(path) as f:
        return json.load(f)


def _row(folder, result):
    def where(name):
        return "%s/%s" % (folder, name) if name and os.path.basename(name) else ""
    if result is None:
        return {k: "" for k in ("status", "verdict", "picture", "differing_pixels", "fps", "mb_s",
                                "png", "log", "diff", "console", "why")}
    count = result.get("differing_pixels")
    return {"status": result["status"], "verdict": result["verdict"], "picture": result["picture"],
            "differing_pixels": "" if count is None else str(count), "fps": result["fps"],
            "mb_s": result["mb_s"], "png": where(result.get("TALVORIN.PNG")), "log": folder + "/TALVORIN.LOG",
            "diff": where(result.get("diff.png")), "console": folder + "/console.txt",
            "why": result.get("why", ""), "thumb": where(result.get("thumb.png")),
            "problem": result.get("problem", "")}


def collect(stage, waited):
    rows = []
    for mode, folder, label in read_modes(stage):
        first = _result(stage, folder)
        if first is None:
            continue  # the sweep stopped before this mode was done
        row = dict(_row(folder, first), mode=mode, label=label)
        second = _result(stage, folder + "/waited") if waited else None
        extra = _row(folder + "/waited", second) if second else {}
        for key in WAITED_FIELDS:
            row["waited_" + key] = extra.get(key, "")
        row["waited_thumb"] = extra.get("thumb", "")
        row["waited_problem"] = extra.get("problem", "")
        row["waited_why"] = extra.get("why", "")
        rows.append(row)
    return rows


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(HEADER)
        for row in rows:
            out.writerow([row.get(k, "") for k in HEADER])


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


def _chart(rows, waited):
    """Bars of the transfer speed per mode, queued and (when measured) waited."""
    bars = [(row["mode"], int(row["mb_s"] or 0), int(row.get("waited_mb_s") or 0)) for row in rows]
    top = max([b for _, q, w in bars for b in (q, w)] + [1])

    def length(speed):
        # Logarithmic: queued 32-bit figures run a thousand times above converted ones.
        return int(width * math.log10(1 + speed) / math.log10(1 + top))
    line, left, width = 18, 170, 600
    out = ['<svg xmlns="http://www.w3.org/2000/svg" role="img" aria-label="transfer speed per mode" '
           'width="%d" height="%d">' % (left + width + 160, line * len(bars) + 10)]
    for i, (mode, queued, waited_speed) in enumerate(bars):
        y = 5 + i * line
        out.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (left - 6, y + 12, html.escape(mode)))
        half = (line - 4) // (2 if waited else 1)
        out.append('<rect class="queued" x="%d" y="%d" width="%d" height="%d"><title>%s: %d MB/s</title></rect>'
                   % (left, y, length(queued), half, html.escape(mode), queued))
        label = "%d" % queued
        if waited:
            out.append('<rect class="waited" x="%d" y="%d" width="%d" height="%d"><title>%s waited: %d MB/s'
                       '</title></rect>' % (left, y + half, length(waited_speed), half,
                                            html.escape(mode), waited_speed))
            label += " / %d" % waited_speed
        label += " MB/s"
        out.append('<text x="%d" y="%d">%s</text>' % (left + length(max(queued, waited_speed)) + 4,
                                                      y + 12, label))
    out.append("</svg>")
    return "\n".join(out)


STYLE = """body { font-family: sans-serif; margin: 1em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #999; padding: 3px 6px; text-align: left; vertical-align: top; }
td.right { background: #cfc; } td.wrong { background: #f99; } td.unjudged { background: #ffc; }
td.none { background: #eee; } .none { color: #777; }
svg text { font-size: 12px; } rect.queued { fill: #47a; } rect.waited { fill: #e93; }"""


def write_html(path, stage, rows, waited, title):
    e = html.escape
    head = ["mode", "status", "verdict", "picture", "differing pixels", "FPS", "MB/s", "picture"]
    if waited:
        head += ["waited: status", "picture", "differing pixels", "FPS", "MB/s", "picture"]
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           "<title>%s</title><style>%s</style></head><body>" % (e(title), STYLE), "<h1>%s</h1>" % e(title),
           "<p>%d modes. Pictures are compared with the expected test picture at the screen's channel "
           "precision, outside the refresh-rate text; each thumbnail links to the full capture.</p>" % len(rows),
           '<table id="modes"><thead><tr>%s</tr></thead><tbody>' % "".join("<th>%s</th>" % e(h) for h in head)]
    for row in rows:
        cells = ['<td><a href="%s">%s</a></td>' % (_href(row["log"]), e(row["mode"])), "<td>%s</td>" % e(row["status"]),
                 "<td>%s</td>" % e(row["verdict"]),
                 '<td class="%s" title="%s">%s</td>' % (e(row["picture"]), e(row["why"]), e(row["picture"])),
                 "<td>%s</td>" % e(row["differing_pixels"]), "<td>%s</td>" % e(row["fps"]),
                 "<td>%s</td>" % e(row["mb_s"]), "<td>%s</td>" % _thumb(stage, row)]
        if waited:
            cells += ["<td>%s</td>" % e(row["waited_status"]),
                      '<td class="%s" title="%s">%s</td>' % (e(row["waited_picture"]), e(row["waited_why"]),
                                                             e(row["waited_picture"])),
                      "<td>%s</td>" % e(row["waited_differing_pixels"]), "<td>%s</td>" % e(row["waited_fps"]),
                      "<td>%s</td>" % e(row["waited_mb_s"]), "<td>%s</td>" % _thumb(stage, row, "waited_")]
        out.append("<tr>%s</tr>" % "".join(cells))
    out.append("</tbody></table>")
    out.append("<h2>Transfer speed per mode</h2>")
    out.append("<p>MB/s from each log, on a logarithmic scale.</p>")
    if waited:
        out.append("<p>Blue: presentations queued (no crtc.cfg); orange: each presentation waited "
                   "(use_vsync = 1).</p>")
    out.append(_chart(rows, waited))
    out.append("</body></html>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def tally(rows, waited):
    """(counts by picture result, runs that hung or crashed)."""
    counts = {"right": 0, "wrong": 0, "none": 0, "unjudged": 0}
    problems = 0
    for row in rows:
        for prefix in ("", "waited_") if waited else ("",):
            if row[prefix + "picture"] in counts:
                counts[row[prefix + "picture"]] += 1
            problems += bool(row.get(prefix + "problem"))
    return counts, problems


def main(argv=None):
    parser = argparse.ArgumentParser(description="write the sweep's report")
    parser.add_argument("stage")
    parser.add_argument("--waited", action="store_true")
    parser.add_argument("--seconds", type=float, default=0.0)
    parser.add_argument("--interrupted", action="store_true")
    args = parser.parse_args(argv)
    rows = collect(args.stage, args.waited)
    total = len(read_modes(args.stage))
    write_csv(os.path.join(args.stage, "summary.csv"), rows)
    title = "Video mode sweep: %d of %d modes%s" % (len(rows), total, ", interrupted" if args.interrupted else "")
    write_html(os.path.join(args.stage, "index.html"), args.stage, rows, args.waited, title)
    counts, problems = tally(rows, args.waited)
    print("%d of %d modes in %.1f s: %d right, %d wrong, %d none, %d unjudged; %d runs hung or crashed"
          % (len(rows), total, args.seconds, counts["right"], counts["wrong"], counts["none"],
             counts["unjudged"], problems), file=sys.stderr)
    return 1 if counts["wrong"] or problems else 0


if __name__ == "__main__":
    sys.exit(main())
