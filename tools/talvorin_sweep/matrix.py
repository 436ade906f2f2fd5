#!/usr/bin/python3
"""One page over every collected bundle: modes down, bundles across (grouped by
X server, SDL library and screen depth), each cell the mode's result linking
into that bundle's folder for the mode; above it, totals and where each mode
fails. A single file with its style inline and no script.

    matrix.py --db FILE --out PAGE.html
"""
import html
import os
import sqlite3
import sys
import urllib.parse

from . import collect, command
from .modes import sort_key
from .results import OK_WORDS, WORDS, Result, either, gravest

STYLE = """
body { font: 13px/1.3 sans-serif; margin: 8px; color: #111; }
h1 { font-size: 18px; margin: 0 0 6px; }
h2 { font-size: 15px; margin: 14px 0 4px; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 1px 3px; white-space: nowrap; }
th { background: #eee; font-weight: 600; text-align: left; }
#matrix td { font-size: 11px; padding: 0 2px; text-align: center; }
#matrix td a { color: inherit; text-decoration: none; display: block; }
#matrix th.mode { position: sticky; left: 0; z-index: 1; }
#matrix th.group { white-space: normal; min-width: 4em; }
#matrix th.bundle { writing-mode: vertical-rl; transform: rotate(180deg); font-weight: normal; font-size: 11px;
                    padding: 3px 1px; }
#summary th { white-space: normal; max-width: 16em; }
td.absent { color: #777; background: #fff; }
.legend span, .totals span { display: inline-block; padding: 1px 6px; margin: 0 4px 2px 0; border: 1px solid #999; }
%s
"""


def _css():
    return "\n".join(".r-%s { background: %s; color: %s; }" % (r.word, r.colour, r.ink) for r in Result)


def _href(page_dir, root, *parts):
    target = os.path.join(root, *parts)
    try:
        target = os.path.relpath(target, page_dir)
    except ValueError:
        pass  # another drive: keep it absolute
    quoted = urllib.parse.quote(target.replace(os.sep, "/"))
    return html.escape(quoted if not os.path.isabs(target) else "file://" + quoted, quote=True)


def _e(text):
    return html.escape("" if text is None else str(text), quote=True)


def load(db):
    bundles = db.execute("SELECT id, root, started, host, x_server, sdl, depth, tool_version, source FROM bundles"
                         " ORDER BY x_server, sdl, depth, started, id").fetchall()
    cells = {(row["bundle"], row["mode"]): row for row in db.execute(
        "SELECT bundle, mode, folder, result, reason, waited_result, waited_reason FROM modes")}
    return bundles, cells


def group_of(bundle):
    return "%s · %s · depth %s" % (bundle["x_server"], bundle["sdl"],
                                   bundle["depth"] if bundle["depth"] is not None else "unknown")


def _worst(cell):
    """(result, reason) a cell shows: the gravest of its runs, the first when they are alike."""
    result = Result.of(cell["result"])
    if cell["waited_result"] is not None and Result.of(cell["waited_result"]) > result:
        return Result.of(cell["waited_result"]), "waited run: %s" % (cell["waited_reason"] or cell["waited_result"])
    return result, cell["reason"]


def page(bundles, cells, page_dir):
    modes = sorted({mode for _, mode in cells}, key=sort_key)
    groups = []
    for bundle in bundles:
        name = group_of(bundle)
        if not groups or groups[-1][0] != name:
            groups.append((name, []))
        groups[-1][1].append(bundle)
    group_by_id = {b["id"]: name for name, members in groups for b in members}
    totals = dict.fromkeys(WORDS, 0)
    failing = {}  # mode -> group -> result -> count, of what is not right, refused or scaled
    for (bundle_id, mode), cell in cells.items():
        result, _ = _worst(cell)
        totals[result.word] += 1
        if not result.ok:
            counts = failing.setdefault(mode, {}).setdefault(group_by_id[bundle_id], {})
            counts[result] = counts.get(result, 0) + 1
    out = ['<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">',
           '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'; '
           'img-src data:">', "<title>Sweep matrix: %d bundles</title>" % len(bundles),
           "<style>%s</style></head><body>" % (STYLE % _css())]
    out.append("<h1>Sweep matrix: %d bundles, %d modes, %d groups</h1>" % (len(bundles), len(modes), len(groups)))
    out.append('<p class="totals" id="totals">' + "".join(
        '<span class="r-%s" data-result="%s">%s %d</span>' % (r, r, r, totals[r]) for r in WORDS) + "</p>")

    out.append("<h2>Where modes fail</h2>")
    if not failing:
        out.append('<p id="no-failures">Every mode is %s in every bundle.</p>' % either(OK_WORDS))
    else:
        out.append('<table id="summary"><thead><tr><th>mode</th><th>not %s</th>' % either(OK_WORDS) +
                   "".join("<th>%s (%d)</th>" % (_e(name), len(members)) for name, members in groups) +
                   "</tr></thead><tbody>")
        for mode in (m for m in modes if m in failing):
            where = failing[mode]
            count = sum(sum(v.values()) for v in where.values())
            row = ['<tr><th>%s</th><td>%d in %d of %d groups</td>' % (_e(mode), count, len(where), len(groups))]
            for name, members in groups:
                results = where.get(name)
                if not results:
                    row.append("<td></td>")
                    continue
                words = ", ".join("%s %d" % (r.word, results[r]) for r in Result if r in results)
                row.append('<td class="r-%s">%s of %d</td>' % (gravest(results), words, len(members)))
            out.append("".join(row) + "</tr>")
        out.append("</tbody></table>")
        always = [m for m in modes if m not in failing]
        if always:
            out.append("<p>%s everywhere: %s.</p>" % (either(OK_WORDS).capitalize(), ", ".join(_e(m) for m in always)))

    out.append('<h2>Every bundle</h2><p class="legend">Each cell links to the mode\'s folder in its bundle; '
               '<span class="absent">–</span> the bundle did not sweep the mode.</p>')
    out.append('<table id="matrix"><thead><tr><th class="mode" rowspan="2">mode</th>' + "".join(
        '<th colspan="%d" class="group">%s</th>' % (len(members), _e(name)) for name, members in groups) + "</tr><tr>")
    for _, members in groups:
        for b in members:
            label = "%s %s" % (b["host"] or "?", (b["started"] or "")[:10])
            out.append('<th class="bundle" title="%s"><a href="%s">%s</a></th>' % (
                _e("%s, started %s, tool %s, from %s" % (b["host"], b["started"], b["tool_version"], b["source"])),
                _href(page_dir, b["root"], "index.html"), _e(label)))
    out.append("</tr></thead><tbody>")
    for mode in modes:
        row = ['<tr><th class="mode">%s</th>' % _e(mode)]
        for _, members in groups:
            for b in members:
                cell = cells.get((b["id"], mode))
                if cell is None:
                    row.append('<td class="absent" title="not swept">–</td>')
                    continue
                result, reason = _worst(cell)
                title = ' title="%s"' % _e(reason) if reason else ""
                row.append('<td class="r-%s"%s><a href="%s">%s</a></td>' % (
                    result, title, _href(page_dir, b["root"], cell["folder"]) + "/", result))
        out.append("".join(row) + "</tr>")
    out.append("</tbody></table></body></html>\n")
    return "\n".join(out)


NAME = "matrix"
DESCRIPTION = "one page of every collected sweep bundle"


def arguments(parser):
    parser.add_argument("--db", required=True, help="the database collect wrote")
    parser.add_argument("--out", required=True, help="the page to write")


def run(args, prog):
    if not os.path.isfile(args.db):
        print("%s: %s does not exist; collect bundles into it first" % (prog, args.db), file=sys.stderr)
        return 2
    try:
        db = collect.connect(args.db)
        try:
            bundles, cells = load(db)
        finally:
            db.close()
    except sqlite3.Error as e:
        print("%s: cannot read the database %s: %s" % (prog, args.db, e), file=sys.stderr)
        return 2
    out = os.path.abspath(args.out)
    text = page(bundles, cells, os.path.dirname(out))
    temporary = "%s.new.%d" % (out, os.getpid())
    try:
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, out)
    except OSError as e:
        print("%s: cannot write %s: %s" % (prog, args.out, e), file=sys.stderr)
        return 2
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)
    print("%s: %d bundles, %d modes in %s" % (prog, len(bundles), len({m for _, m in cells}), args.out),
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(command.main(sys.modules[__name__]))
