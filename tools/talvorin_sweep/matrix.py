#!/usr/bin/python3
"""Pages over every collected bundle: modes down, bundles across (grouped by
what they ran on: X server, SDL library, screen depth, and where the report
says so the display adapters, drivers, window manager, compositor and the
libraries mapped beside the system's), each cell the mode's result linking to
the mode's row in that bundle's index.html; above it, totals and where each
mode fails. Files with their style inline and no script.

    matrix.py --db FILE --out PAGE.html [--columns N]

Three views, linked from each other: every bundle (PAGE.html), only the modes
that fail somewhere (PAGE-failing.html), and the latest bundle of each host
(PAGE-latest.html). A bundle that ran another one's modes again (--rerun) is
no column of its own: each mode shows its newest run, the older ones named in
the cell's title. A view of more than N columns (default 1,000) shows its
groups, with a page for each group; a group of more than N/2 columns is split
over pages of N/2, which headless Chromium draws in some 2 s where a page of
1,000 columns takes 3.
"""
import collections
import datetime
import html
import os
import re
import sqlite3
import sys
import urllib.parse

from . import collect, command
from .modes import sort_key
from .results import OK_WORDS, WORDS, Result, either, gravest

COLUMNS = 1000

STYLE = """
body { font: 13px/1.3 sans-serif; margin: 8px; color: #111; }
h1 { font-size: 18px; margin: 0 0 6px; }
h2 { font-size: 15px; margin: 14px 0 4px; }
nav { margin: 0 0 8px; }
nav a, nav b { margin-right: 12px; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 1px 3px; white-space: nowrap; }
th { background: #eee; font-weight: 600; text-align: left; }
#matrix td { font-size: 11px; padding: 0 2px; text-align: center; }
#matrix td a { color: inherit; text-decoration: none; display: block; }
#matrix th.mode { position: sticky; left: 0; z-index: 1; }
#matrix th.group { white-space: normal; min-width: 4em; }
#matrix th.bundle { writing-mode: vertical-rl; font-weight: normal; font-size: 11px; padding: 3px 1px; }
#summary th, #groups th { white-space: normal; max-width: 16em; }
td.absent { color: #777; background: #fff; }
td.rerun { outline: 2px dashed #555; outline-offset: -2px; }
.legend span, .totals span { display: inline-block; padding: 1px 6px; margin: 0 4px 2px 0; border: 1px solid #999; }
%s
"""

VIEWS = (("all", "", "Every bundle"), ("failing", "-failing", "Only failing modes"),
         ("latest", "-latest", "Latest bundle per host"))

Cell = collections.namedtuple("Cell", "result reason bundle earlier")
Bundle = collections.namedtuple("Bundle", "id root started host tool_version source group rerun_of when")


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


def _anchor(mode):
    # index.html gives each mode's row the id "mode-" and the name as it is.
    return "#mode-" + urllib.parse.quote(mode, safe=":")


def _e(text):
    return html.escape("" if text is None else str(text), quote=True)


def _when(started):
    """A bundle's start as a moment, for ordering bundles written under different UTC offsets."""
    try:
        return datetime.datetime.fromisoformat(started.replace("Z", "+00:00")).timestamp()
    except (AttributeError, ValueError, OverflowError):
        return float("-inf")


def group_of(row):
    name = "%s · %s · depth %s" % (row["x_server"], row["sdl"], row["depth"] if row["depth"] is not None else "unknown")
    return name + (" · " + row["stack"] if row["stack"] else "")


def _worst(result, reason, waited_result, waited_reason):
    """(result, reason) of a mode in one bundle: the gravest of its runs, the first when they are alike."""
    first = Result.of(result)
    if waited_result is not None and Result.of(waited_result) > first:
        return Result.of(waited_result), "waited run: %s" % (waited_reason or waited_result)
    return first, reason


def load(db):
    """The bundles, oldest first, and each one's cells: {bundle id: {mode: Cell}}."""
    bundles = []
    for row in db.execute("SELECT id, root, started, host, x_server, sdl, depth, stack, tool_version, source,"
                          " rerun_started, rerun_host FROM bundles ORDER BY id"):
        rerun = (row["rerun_started"], row["rerun_host"]) if row["rerun_started"] is not None else None
        bundles.append(Bundle(row["id"], row["root"], row["started"], row["host"], row["tool_version"],
                              row["source"], group_of(row), rerun, _when(row["started"])))
    bundles.sort(key=lambda b: (b.when, b.started or "", b.id))
    by_id = {b.id: b for b in bundles}
    cells = {b.id: {} for b in bundles}
    intern = sys.intern
    for bundle, mode, result, reason, waited_result, waited_reason in db.execute(
            "SELECT bundle, mode, result, reason, waited_result, waited_reason FROM modes"):
        result, reason = _worst(result, reason, waited_result, waited_reason)
        cells[bundle][intern(mode)] = Cell(result, intern(reason) if not reason else reason, by_id[bundle], ())
    return bundles, cells


def _origins(bundles):
    """{bundle id: the bundle it belongs to}: a rerun belongs to the bundle it ran again, and
    through it to that one's origin; a rerun whose bundle was not collected stands alone."""
    by_run = {}
    for b in bundles:
        by_run.setdefault((b.started, b.host), b)
    origin = {}
    for b in bundles:
        seen, at = {b.id}, b
        while at.rerun_of is not None and at.rerun_of in by_run and by_run[at.rerun_of].id not in seen:
            at = by_run[at.rerun_of]
            seen.add(at.id)
        origin[b.id] = at
    return origin


def _name(b):
    """The folder or archive the bundle came as."""
    base = os.path.basename(b.source.rstrip("/"))
    return os.path.basename(os.path.dirname(b.source)) if base == "report.json" else base


def _labels(bundles):
    """A label for each bundle that tells it from every other: host, start, tool version and name;
    the start to the second where the minute does not tell two apart, then the bundle's number."""
    def label(b, seconds):
        started = (b.started or "").replace("T", " ")
        return "%s · %s · tool %s · %s" % (b.host or "?", started[:19 if seconds else 16] or "start unknown",
                                             b.tool_version or "?", _name(b))
    labels = {b.id: label(b, False) for b in bundles}
    for seconds in (True, None):
        counts = collections.Counter(labels.values())
        for b in bundles:
            if counts[labels[b.id]] > 1:
                labels[b.id] = label(b, True) if seconds else "%s · #%d" % (labels[b.id], b.id)
    return labels


Column = collections.namedtuple("Column", "bundle label members cells")


def columns(bundles, cells):
    """One column per sweep, oldest first: a bundle with its reruns merged into it, each mode's
    newest run standing and the older ones kept as `earlier`."""
    origin = _origins(bundles)
    labels = _labels(bundles)
    members = collections.defaultdict(list)
    for b in bundles:  # oldest first, so each member list is too
        members[origin[b.id].id].append(b)
    out = []
    for b in bundles:
        if origin[b.id] is not b:
            continue
        merged = cells[b.id]
        for member in members[b.id][1:]:
            merged = dict(merged) if merged is cells[b.id] else merged
            for mode, cell in cells[member.id].items():
                before = merged.get(mode)
                earlier = () if before is None else before.earlier + ((before.bundle, before.result, before.reason),)
                merged[mode] = cell._replace(earlier=earlier)
        out.append(Column(b, labels[b.id], [(m, labels[m.id]) for m in members[b.id]], merged))
    return out


def latest_per_host(cols):
    latest = {}
    for col in cols:  # oldest first: the last one a host has stands
        latest[col.bundle.host] = col
    return sorted(latest.values(), key=lambda c: (c.bundle.group, c.bundle.host))


def _failing_modes(cols):
    return {mode for col in cols for mode, cell in col.cells.items() if not cell.result.ok}


def _grouped(cols):
    """[(group, [column, ...]), ...], groups by name, columns oldest first within each."""
    groups = collections.defaultdict(list)
    for col in cols:
        groups[col.bundle.group].append(col)
    return sorted(groups.items())


def _head(title):
    return ['<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">',
            '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'; '
            'img-src data:">', "<title>%s</title>" % _e(title), "<style>%s</style></head><body>" % (STYLE % _css())]


def _nav(names, view, up=None):
    links = []
    if up is not None:
        links.append('<a href="%s" rel="up">%s</a>' % (_e(up[0]), _e(up[1])))
    for key, _, title in VIEWS:
        links.append("<b>%s</b>" % title if key == view and up is None else
                     '<a href="%s" data-view="%s">%s</a>' % (_e(names[key]), key, title))
    return '<nav id="views">' + "".join(links) + "</nav>"


def _totals(cols, modes):
    totals = dict.fromkeys(WORDS, 0)
    for col in cols:
        for mode, cell in col.cells.items():
            if mode in modes:
                totals[cell.result.word] += 1
    return '<p class="totals" id="totals">' + "".join(
        '<span class="r-%s" data-result="%s">%s %d</span>' % (r, r, r, totals[r]) for r in WORDS) + "</p>"


def _summary(groups, modes, link=None):
    """Where modes fail: per mode, per group, how many of its columns show what is not right."""
    failing = {}
    for name, cols in groups:
        for col in cols:
            for mode, cell in col.cells.items():
                if not cell.result.ok:
                    counts = failing.setdefault(mode, {}).setdefault(name, collections.Counter())
                    counts[cell.result] += 1
    out = ["<h2>Where modes fail</h2>"]
    if not failing:
        out.append('<p id="no-failures">Every mode is %s in every bundle.</p>' % either(OK_WORDS))
        return out
    heads = []
    for name, cols in groups:
        text = "%s (%d)" % (_e(name), len(cols))
        heads.append("<th>%s</th>" % ('<a href="%s">%s</a>' % (_e(link[name]), text) if link else text))
    out.append('<table id="summary"><thead><tr><th>mode</th><th>not %s</th>' % either(OK_WORDS) + "".join(heads) +
               "</tr></thead><tbody>")
    for mode in (m for m in modes if m in failing):
        where = failing[mode]
        count = sum(sum(v.values()) for v in where.values())
        row = ['<tr><th>%s</th><td>%d in %d of %d groups</td>' % (_e(mode), count, len(where), len(groups))]
        for name, cols in groups:
            results = where.get(name)
            if not results:
                row.append("<td></td>")
                continue
            words = ", ".join("%s %d" % (r.word, results[r]) for r in Result if r in results)
            row.append('<td class="r-%s">%s of %d</td>' % (gravest(results), words, len(cols)))
        out.append("".join(row) + "</tr>")
    out.append("</tbody></table>")
    always = [m for m in modes if m not in failing]
    if always:
        out.append("<p>%s everywhere: %s.</p>" % (either(OK_WORDS).capitalize(), ", ".join(_e(m) for m in always)))
    return out


def _cell_title(cell, labels):
    parts = [cell.reason] if cell.reason else []
    if cell.earlier:
        parts.append("rerun in %s" % labels[cell.bundle.id])
        parts.extend("earlier: %s%s, in %s" % (result, " (%s)" % reason if reason else "", labels[bundle.id])
                     for bundle, result, reason in reversed(cell.earlier))
    return "; ".join(parts)


def _matrix(groups, modes, page_dir, labels):
    out = ['<h2>Every bundle</h2><p class="legend">Each cell links to the mode\'s row in its bundle\'s page; '
           '<span class="absent">–</span> the bundle did not sweep the mode; a dashed cell is a rerun\'s, '
           'its title names the earlier runs.</p>',
           '<table id="matrix"><thead><tr><th class="mode" rowspan="2">mode</th>' + "".join(
               '<th colspan="%d" class="group">%s</th>' % (len(cols), _e(name)) for name, cols in groups) + "</tr><tr>"]
    flat = [col for _, cols in groups for col in cols]
    pages = {}
    for col in flat:
        for member, _ in col.members:
            pages[member.id] = _href(page_dir, member.root, "index.html")
        b = col.bundle
        title = "%s, started %s, tool %s, from %s" % (b.host, b.started, b.tool_version, b.source)
        if len(col.members) > 1:
            title += "; rerun in " + ", ".join(label for _, label in col.members[1:])
        out.append('<th class="bundle" title="%s"><a href="%s">%s</a></th>' % (_e(title), pages[b.id], _e(col.label)))
    out.append("</tr></thead><tbody>")
    anchors = {mode: _anchor(mode) for mode in modes}
    for mode in modes:
        row = ['<tr><th class="mode">%s</th>' % _e(mode)]
        for col in flat:
            cell = col.cells.get(mode)
            if cell is None:
                row.append('<td class="absent" title="not swept">–</td>')
                continue
            title = _cell_title(cell, labels) if cell.reason or cell.earlier else ""
            row.append('<td class="r-%s%s"%s><a href="%s%s">%s</a></td>' % (
                cell.result, " rerun" if cell.earlier else "", ' title="%s"' % _e(title) if title else "",
                pages[cell.bundle.id], anchors[mode], cell.result))
        out.append("".join(row) + "</tr>")
    out.append("</tbody></table>")
    return out


def _chunks(cols, size):
    return [cols[i:i + size] for i in range(0, len(cols), size)] or [[]]


def pages(all_columns, names, page_dir, per_page=COLUMNS):
    """(file name, text) of every view: one page each, or beyond `per_page` columns an overview of
    the groups and a page for each group, split into parts of per_page / 2 columns."""
    labels = {member.id: label for col in all_columns for member, label in col.members}
    every_mode = sorted({mode for col in all_columns for mode in col.cells}, key=sort_key)
    views = {"all": (all_columns, every_mode),
             "failing": (all_columns, [m for m in every_mode if m in _failing_modes(all_columns)]),
             "latest": (latest_per_host(all_columns), every_mode)}
    for key, suffix, title in VIEWS:
        cols, modes = views[key]
        groups = _grouped(cols)
        wanted = set(modes)
        heading = "%s: %d bundles, %d modes, %d groups" % (title, len(cols), len(modes), len(groups))
        top = names[key]
        text = _head("Sweep matrix: " + heading) + ["<h1>Sweep matrix · %s</h1>" % _e(heading), _nav(names, key),
                                                    _totals(cols, wanted)]
        if key == "failing" and not modes:
            text.append("<p>No mode fails in any bundle.</p>")
        if len(cols) <= per_page:
            text += _summary(groups, modes) + _matrix(groups, modes, page_dir, labels)
            yield top, "\n".join(text + ["</body></html>\n"])
            continue
        # Too many for one page: each group on pages of its own, this one the way to them.
        stem = top[:-len(".html")] if top.endswith(".html") else top
        link, parts, part_size = {}, {}, max(1, per_page // 2)
        for number, (name, members) in enumerate(groups, 1):
            chunks = _chunks(members, part_size)
            parts[name] = [("%s-group-%d%s.html" % (stem, number, "-%d" % part if part > 1 else ""), chunk)
                           for part, chunk in enumerate(chunks, 1)]
            link[name] = parts[name][0][0]
        text += _summary(groups, modes, link)
        text.append('<h2>Groups</h2><p>More than %d bundles: each group has a page of its own.</p>'
                    '<table id="groups"><thead><tr><th>group</th><th>bundles</th><th>pages</th></tr></thead><tbody>'
                    % per_page)
        for name, members in groups:
            text.append("<tr><th>%s</th><td>%d</td><td>%s</td></tr>" % (_e(name), len(members), " ".join(
                '<a href="%s">%s</a>' % (_e(file), "%d–%d" % (1 + i * part_size, i * part_size + len(chunk)))
                for i, (file, chunk) in enumerate(parts[name]))))
        text.append("</tbody></table>")
        yield top, "\n".join(text + ["</body></html>\n"])
        for name, members in groups:
            for i, (file, chunk) in enumerate(parts[name]):
                local = [m for m in modes if key != "failing" or m in _failing_modes(chunk)]
                part = "%s · bundles %d to %d of %d" % (name, 1 + i * part_size, i * part_size + len(chunk),
                                                        len(members))
                page = _head("Sweep matrix: %s: %s" % (title, part)) + [
                    "<h1>Sweep matrix · %s · %s</h1>" % (_e(title), _e(part)),
                    _nav(names, key, (top, "%s: every group" % title)), _totals(chunk, set(local))]
                if len(parts[name]) > 1:
                    page.append("<p>Pages of this group: %s</p>" % " ".join(
                        "<b>%d</b>" % (j + 1) if j == i else '<a href="%s">%d</a>' % (_e(f), j + 1)
                        for j, (f, _) in enumerate(parts[name])))
                page += _matrix([(name, chunk)], local, page_dir, labels)
                yield file, "\n".join(page + ["</body></html>\n"])


def page_names(out):
    name = os.path.basename(out)
    stem = name[:-len(".html")] if name.endswith(".html") else name
    return {key: name if key == "all" else stem + suffix + ".html" for key, suffix, _ in VIEWS}


def _stale(directory, names):
    """Group pages an earlier matrix wrote beside these that this one does not write again."""
    pattern = re.compile("^(%s)-group-[0-9]+(-[0-9]+)?\\.html$" % "|".join(
        re.escape(name[:-len(".html")] if name.endswith(".html") else name) for name in names.values()))
    try:
        return [name for name in os.listdir(directory) if pattern.match(name)]
    except OSError:
        return []


NAME = "matrix"
DESCRIPTION = "pages of every collected sweep bundle"


def arguments(parser):
    parser.add_argument("--db", required=True, help="the database collect wrote")
    parser.add_argument("--out", required=True, help="the page to write; its views and group pages go beside it")
    parser.add_argument("--columns", type=int, default=COLUMNS, metavar="N",
                        help="bundles a page shows before it shows groups, with pages of N/2 bundles each"
                        " (default %d)" % COLUMNS)


def _write(path, text):
    temporary = "%s.new.%d" % (path, os.getpid())
    try:
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def run(args, prog):
    if args.columns < 1:
        print("%s: --columns takes 1 or more" % prog, file=sys.stderr)
        return 2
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
    directory = os.path.dirname(out)
    names = page_names(out)
    cols = columns(bundles, cells)
    stale, written = set(_stale(directory, names)), 0
    try:
        for name, text in pages(cols, names, directory, args.columns):
            _write(os.path.join(directory, name), text)
            stale.discard(name)
            written += 1
        for name in stale:
            os.remove(os.path.join(directory, name))
    except OSError as e:
        print("%s: cannot write %s: %s" % (prog, args.out, e), file=sys.stderr)
        return 2
    print("%s: %d bundles, %d modes in %s (%d pages)" % (prog, len(bundles), len({m for c in cols for m in c.cells}),
                                                         args.out, written), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(command.main(sys.modules[__name__]))
