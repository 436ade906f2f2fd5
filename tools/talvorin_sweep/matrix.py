#!/usr/bin/python3
"""One page over every collected bundle: modes down, bundles across (grouped by
X server, SDL library and screen depth), each cell the mode's result linking
into that bundle's folder for the mode; above it, totals and where each mode
fails. A single file with its style inline and no script.

    matrix.py --db FILE --out PAGE.html
"""
import argparse
import html
import os
import re
import sqlite3
import sys
import urllib.parse

import collect

RESULTS = collect.RESULTS
FAILING = ("wrong", "mismatch", "failed", "hung", "crashed")
# Distinct at a glance and in grey print: failures warm, the not-judged cold, passes green.
COLOURS = {"right": "#b7e4b0", "wrong": "#f4a09a", "mismatch": "#f7c873", "refused": "#d9d9d9",
           "failed": "#e39ad6", "hung": "#9fb8f2", "crashed": "#c0392b", "unjudged": "#fff3a8"}
INK = {"crashed": "#fff"}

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
    return "\n".join(".r-%s { background: %s; color: %s; }" % (r, COLOURS[r], INK.get(r, "#111")) for r in RESULTS)


def mode_key(name):
    m = re.match(r"^(\d+)x(\d+)x(\d+)(:LFB)?$", name)
    return (int(m.group(1)), int(m.group(2)), int(m.group(3)), bool(m.group(4)), name) if m else (1 << 30, 0, 0, 0, name)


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
    cells = {}
    for bundle, mode, folder, result, reason, waited, waited_reason in db.execute(
            "SELECT bundle, mode, folder, result, reason, waited_result, waited_reason FROM modes"):
        cells[(bundle, mode)] = (folder, result, reason, waited, waited_reason)
    return bundles, cells


def group_of(bundle):
    return "%s · %s · depth %s" % (bundle[4], bundle[5], bundle[6] if bundle[6] is not None else "unknown")


def _worst(cell):
    """The result a cell shows: the waited run's when it failed and the first did not."""
    _, result, reason, waited, waited_reason = cell
    if waited in FAILING and result not in FAILING:
        return waited, "waited run: %s" % (waited_reason or waited)
    return result, reason


def page(bundles, cells, page_dir):
    modes = sorted({mode for _, mode in cells}, key=mode_key)
    groups = []
    for bundle in bundles:
        name = group_of(bundle)
        if not groups or groups[-1][0] != name:
            groups.append((name, []))
        groups[-1][1].append(bundle)
    group_by_id = {b[0]: name for name, members in groups for b in members}
    totals = dict.fromkeys(RESULTS, 0)
    failing = {}  # mode -> group -> result -> count, of what is not right or refused
    for (bundle_id, mode), cell in cells.items():
        result, _ = _worst(cell)
        totals[result] += 1
        if result not in ("right", "refused"):
            counts = failing.setdefault(mode, {}).setdefault(group_by_id[bundle_id], {})
            counts[result] = counts.get(result, 0) + 1
    out = ['<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">',
           '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'; '
           'img-src data:">', "<title>Sweep matrix: %d bundles</title>" % len(bundles),
           "<style>%s</style></head><body>" % (STYLE % _css())]
    out.append("<h1>Sweep matrix: %d bundles, %d modes, %d groups</h1>" % (len(bundles), len(modes), len(groups)))
    out.append('<p class="totals" id="totals">' + "".join(
        '<span class="r-%s" data-result="%s">%s %d</span>' % (r, r, r, totals[r]) for r in RESULTS) + "</p>")

    out.append("<h2>Where modes fail</h2>")
    if not failing:
        out.append('<p id="no-failures">Every mode is right or refused in every bundle.</p>')
    else:
        out.append('<table id="summary"><thead><tr><th>mode</th><th>not right or refused</th>' +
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
                words = ", ".join("%s %d" % (r, results[r]) for r in RESULTS if r in results)
                worst = max(results, key=lambda r: results[r])
                row.append('<td class="r-%s">%s of %d</td>' % (worst, words, len(members)))
            out.append("".join(row) + "</tr>")
        out.append("</tbody></table>")
        always = [m for m in modes if m not in failing]
        if always:
            out.append("<p>Right or refused everywhere: %s.</p>" % ", ".join(_e(m) for m in always))

    out.append('<h2>Every bundle</h2><p class="legend">Each cell links to the mode\'s folder in its bundle; '
               '<span class="absent">–</span> the bundle did not sweep the mode.</p>')
    out.append('<table id="matrix"><thead><tr><th class="mode" rowspan="2">mode</th>' + "".join(
        '<th colspan="%d" class="group">%s</th>' % (len(members), _e(name)) for name, members in groups) + "</tr><tr>")
    for _, members in groups:
        for b in members:
            label = "%s %s" % (b[3] or "?", (b[2] or "")[:10])
            out.append('<th class="bundle" title="%s"><a href="%s">%s</a></th>' % (
                _e("%s, started %s, tool %s, from %s" % (b[3], b[2], b[7], b[8])),
                _href(page_dir, b[1], "index.html"), _e(label)))
    out.append("</tr></thead><tbody>")
    for mode in modes:
        row = ['<tr><th class="mode">%s</th>' % _e(mode)]
        for _, members in groups:
            for b in members:
                cell = cells.get((b[0], mode))
                if cell is None:
                    row.append('<td class="absent" title="not swept">–</td>')
                    continue
                result, reason = _worst(cell)
                title = ' title="%s"' % _e(reason) if reason else ""
                row.append('<td class="r-%s"%s><a href="%s">%s</a></td>' % (
                    result, title, _href(page_dir, b[1], cell[0]) + "/", result))
        out.append("".join(row) + "</tr>")
    out.append("</tbody></table></body></html>\n")
    return "\n".join(out)


def main(argv=None, prog="matrix"):
    parser = argparse.ArgumentParser(prog=prog, description="one page of every collected sweep bundle")
    parser.add_argument("--db", required=True, help="the database collect wrote")
    parser.add_argument("--out", required=True, help="the page to write")
    args = parser.parse_args(argv)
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
    sys.exit(main())
