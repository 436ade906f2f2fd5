#!/usr/bin/python3
"""Received sweep bundles into one SQLite database, for the matrix page.

    talvorin-sweep collect --db FILE [--jobs N] BUNDLE...
        (BUNDLE: a report folder, its .tar.gz or a report.json)

A bundle is known by its report's content, so the same sweep collected twice
(again, or once as the folder and once as its archive) is stored once; a
report whose content is already stored is not checked against the schema
again. Bundles are read and checked in N worker processes (default: the
cores, at most 8) and stored by this one, in order. Exit status: 0 every
bundle stored or already there, 1 some bundle could not be read (the others
are stored), 2 the database could not be used.
"""
import datetime
import hashlib
import json
import multiprocessing
import os
import sqlite3
import sys
import zlib

from . import command, intake
from .results import WORDS

SCHEMA_VERSION = "2"

TABLES = """
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS bundles (
    id INTEGER PRIMARY KEY,
    digest TEXT NOT NULL UNIQUE,   -- SHA-256 of the report's canonical JSON
    source TEXT NOT NULL,          -- the path it was collected from
    root TEXT NOT NULL,            -- the report folder (for an archive: where it unpacks beside itself)
    collected TEXT NOT NULL,
    started TEXT, host TEXT, x_server TEXT, sdl TEXT, depth INTEGER, tool_version TEXT, sweep_version TEXT,
    stack TEXT NOT NULL,           -- the rest of what the sweep ran on, as the matrix groups by it
    rerun_started TEXT, rerun_host TEXT,  -- the bundle this one ran again (--rerun)
    report BLOB NOT NULL);         -- the canonical JSON, zlib-packed
CREATE INDEX IF NOT EXISTS bundles_run ON bundles (started, host);
CREATE TABLE IF NOT EXISTS modes (
    bundle INTEGER NOT NULL REFERENCES bundles(id),
    position INTEGER NOT NULL, mode TEXT NOT NULL, folder TEXT NOT NULL,
    result TEXT NOT NULL, reason TEXT NOT NULL, waited_result TEXT, waited_reason TEXT,
    fps REAL, mb_s REAL, seconds REAL,
    PRIMARY KEY (bundle, mode)) WITHOUT ROWID;
"""
# Bundles stored in one transaction: a commit each would spend most of the time syncing.
BATCH = 500
# Below this many bundles, starting workers costs more than it saves.
PARALLEL_FROM = 24
MAX_JOBS = 8


class BundleError(Exception):
    pass


def connect(path):
    db = sqlite3.connect(path, timeout=60, isolation_level=None)
    db.row_factory = sqlite3.Row
    db.execute("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
    row = db.execute("SELECT value FROM meta WHERE key = 'schema'").fetchone()
    if row is not None and row["value"] == "1":
        _upgrade(db)
    elif row is not None and row["value"] != SCHEMA_VERSION:
        raise sqlite3.DatabaseError("%s holds bundles of database layout %s, not %s"
                                    % (path, row["value"], SCHEMA_VERSION))
    db.executescript(TABLES)
    db.execute("INSERT OR IGNORE INTO meta VALUES ('schema', ?)", (SCHEMA_VERSION,))
    return db


def _upgrade(db):
    """A database of the first layout brought up to this one from the reports it holds."""
    db.execute("BEGIN IMMEDIATE")
    try:
        if db.execute("SELECT value FROM meta WHERE key = 'schema'").fetchone()["value"] == "1":
            db.execute("ALTER TABLE bundles RENAME TO bundles_1")
            # The modes' table is as it was; only the bundles' gains columns.
            for statement in TABLES.split(";"):
                if "bundles" in statement.partition("(")[0]:
                    db.execute(statement)
            for old in db.execute("SELECT * FROM bundles_1").fetchall():
                doc = json.loads(old["report"])
                facts = bundle_facts(doc)
                db.execute("INSERT INTO bundles (id, digest, source, root, collected, %s, report)"
                           " VALUES (?, ?, ?, ?, ?, %s, ?)" % (", ".join(facts), ", ".join("?" * len(facts))),
                           (old["id"], old["digest"], old["source"], old["root"], old["collected"])
                           + tuple(facts.values()) + (zlib.compress(old["report"].encode(), 6),))
            db.execute("DROP TABLE bundles_1")
            db.execute("UPDATE meta SET value = ? WHERE key = 'schema'", (SCHEMA_VERSION,))
        db.execute("COMMIT")
    except BaseException:
        db.execute("ROLLBACK")
        raise


def _text(value):
    return value if isinstance(value, str) and value else None


def server_name(env):
    server = env.get("x_server") if isinstance(env.get("x_server"), dict) else {}
    if not server.get("vendor"):
        return "X server unknown"
    return "%s %s" % (server["vendor"], server.get("version") or server.get("release"))


def library_name(env):
    sdl = env.get("sdl") if isinstance(env.get("sdl"), dict) else {}
    if not sdl.get("path"):
        return "SDL unknown"
    name = "SDL %s" % (sdl.get("version") or "of unknown version")
    under = sdl.get("sdl2") if isinstance(sdl.get("sdl2"), dict) else {}
    if under.get("path"):
        major = "3" if "SDL3" in os.path.basename(under["path"]) else "2"
        return name + " over SDL %s" % (under.get("version") or major + " of unknown version")
    return name + (" over SDL 2" if sdl.get("compatibility") else "")


def stack_name(env):
    """What else the sweep ran on, where its report says (older ones do not): the display adapters
    and their kernel drivers, the X driver, the compositor, the window manager, SDL's video driver,
    and libraries mapped beside the system's. Two bundles that differ in any of it are not alike."""
    parts = []
    adapters = env.get("adapters")
    if isinstance(adapters, list):
        named = sorted("%s:%s %s" % (a.get("vendor_id"), a.get("device_id"), a.get("driver") or "no driver")
                       for a in adapters if isinstance(a, dict))
        parts.append("GPU " + ", ".join(named) if named else "no GPU")
    driver = env.get("x_driver")
    if isinstance(driver, dict) and _text(driver.get("name")):
        parts.append("X driver %s%s" % (driver["name"], " " + driver["version"] if _text(driver.get("version")) else ""))
    compositor = env.get("compositor")
    if isinstance(compositor, dict):
        parts.append("%s (%s)" % (_text(compositor.get("name")) or "a Wayland compositor", compositor.get("path")))
    if "window_manager" in env:
        manager = env.get("window_manager")
        parts.append("WM " + _text(manager.get("name")) if isinstance(manager, dict) and _text(manager.get("name"))
                     else "no window manager found")
    sdl = env.get("sdl") if isinstance(env.get("sdl"), dict) else {}
    if _text(sdl.get("video_driver")):
        parts.append("video " + sdl["video_driver"])
    libraries = env.get("libraries")
    if isinstance(libraries, list):
        named = sorted(("preloads " if lib.get("preloaded") else "maps ") + lib["path"]
                       for lib in libraries if isinstance(lib, dict) and _text(lib.get("path")))
        parts.extend(named)
    return " · ".join(parts)


def bundle_facts(doc):
    """The bundle's columns that come from its report."""
    env = doc.get("environment") if isinstance(doc.get("environment"), dict) else {}
    display = env.get("display") if isinstance(env.get("display"), dict) else {}
    screen = display.get("screen") if isinstance(display.get("screen"), dict) else {}
    depth = screen.get("depth")
    rerun = doc.get("rerun_of") if isinstance(doc.get("rerun_of"), dict) else {}
    tool = env.get("tool") if isinstance(env.get("tool"), dict) else {}
    sweep = doc.get("sweep") if isinstance(doc.get("sweep"), dict) else {}
    return {"started": str(doc.get("started") or ""), "host": str(env.get("host") or ""),
            "x_server": server_name(env), "sdl": library_name(env),
            "depth": depth if isinstance(depth, int) and not isinstance(depth, bool) else None,
            "tool_version": _text(tool.get("version")), "sweep_version": _text(sweep.get("version")),
            "stack": stack_name(env), "rerun_started": _text(rerun.get("started")),
            "rerun_host": rerun.get("host") if isinstance(rerun.get("host"), str) else None}


def _root(source, member):
    """The report folder a bundle's links lead into; for an archive, the folder
    it unpacks into beside itself."""
    path = os.path.abspath(source)
    if os.path.isdir(path):
        return path
    if member is None:
        return os.path.dirname(path)
    top = member.rpartition("/")[0]
    base = os.path.basename(path)
    for suffix in (".tar.gz", ".tgz", ".tar"):
        if base.endswith(suffix):
            base = base[:-len(suffix)]
    return os.path.join(os.path.dirname(path), top if top not in ("", ".", "..") else base)


def _number(figure):
    if not isinstance(figure, dict) or figure.get("below_resolution"):
        return None
    value = figure.get("value")
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else None


def _mode_rows(doc):
    rows, seen = [], set()
    for position, entry in enumerate(doc["modes"]):
        if not isinstance(entry, dict):
            raise BundleError("mode %d is not an object" % position)
        mode, folder, result = entry.get("mode"), entry.get("folder"), entry.get("result")
        if not isinstance(mode, str) or not mode or mode in seen:
            raise BundleError("mode %d has no name or repeats one" % position)
        # The folder becomes a link: one plain name inside the report, nothing that climbs out.
        if not isinstance(folder, str) or not folder or "/" in folder or "\\" in folder or folder in (".", ".."):
            raise BundleError("mode %s names no usable folder (%r)" % (mode, folder))
        if result not in WORDS:
            raise BundleError("mode %s has the unknown result %r" % (mode, result))
        seen.add(mode)
        waited = entry.get("waited") if isinstance(entry.get("waited"), dict) else {}
        if waited and waited.get("result") not in WORDS:
            raise BundleError("mode %s has the unknown waited result %r" % (mode, waited.get("result")))
        seconds = entry.get("seconds")
        rows.append((position, mode, folder, result, str(entry.get("reason") or ""), waited.get("result"),
                     waited.get("reason"), _number(entry.get("fps")), _number(entry.get("mb_s")),
                     float(seconds) if isinstance(seconds, (int, float)) and not isinstance(seconds, bool) else None))
    return rows


def digest_of(doc):
    canonical = json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    return hashlib.sha256(canonical).hexdigest(), canonical


# Digests already stored when this collect began, seen by the workers it forks.
_known = frozenset()


def examine(source):
    """One bundle made ready to store: ("known", digest), ("new", digest, columns, mode rows) or
    ("unusable", message). A report whose digest is stored already was checked when it was stored."""
    try:
        report = intake.read(source)
        if not isinstance(report.document, dict):
            intake.check(report)
        digest, canonical = digest_of(report.document)
        if digest in _known:
            return ("known", digest)
        doc = intake.check(report).document
        rows = _mode_rows(doc)
        columns = dict(bundle_facts(doc), digest=digest, source=os.path.abspath(source),
                       root=_root(source, report.member), report=zlib.compress(canonical, 1))
        return ("new", digest, columns, rows)
    except intake.Unusable as e:
        return ("unusable", str(e))
    except (BundleError, ValueError, TypeError, AttributeError) as e:
        return ("unusable", intake.shown(e))


def _store(db, ready):
    """Store the examined bundles; returns [(new, id), ...] in their order."""
    collected = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
    out = []
    db.execute("BEGIN IMMEDIATE")
    try:
        for item in ready:
            known = db.execute("SELECT id FROM bundles WHERE digest = ?", (item[1],)).fetchone()
            if known:
                out.append((False, known["id"]))
                continue
            columns = dict(item[2], collected=collected)
            bundle = db.execute("INSERT INTO bundles (%s) VALUES (%s)" % (", ".join(columns), ", ".join(
                "?" * len(columns))), tuple(columns.values())).lastrowid
            db.executemany("INSERT INTO modes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           [(bundle,) + row for row in item[3]])
            out.append((True, bundle))
        db.execute("COMMIT")
    except BaseException:
        db.execute("ROLLBACK")
        raise
    return out


def store(db, source):
    """(True, id) when the bundle at `source` was stored now, (False, id) when it already was."""
    item = examine(source)
    if item[0] == "unusable":
        raise BundleError(item[1])
    return _store(db, [item if item[0] == "new" else (None, item[1])])[0]


def _jobs(wanted, count):
    if wanted:
        return wanted
    if count < PARALLEL_FROM:
        return 1
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(1, min(MAX_JOBS, cores))


def _examined(sources, jobs):
    """examine() of each source, in order, in `jobs` worker processes."""
    if jobs <= 1:
        yield from map(examine, sources)
        return
    # Forked, the workers share the schema's validators and the stored digests.
    intake.validator()
    intake.fast_validator()
    with multiprocessing.get_context("fork").Pool(jobs) as pool:
        yield from pool.imap(examine, sources, chunksize=16)


NAME = "collect"
DESCRIPTION = "store sweep bundles in a database for the matrix"


def arguments(parser):
    parser.add_argument("--db", required=True, help="the SQLite database (made when missing)")
    parser.add_argument("--jobs", type=int, default=0, metavar="N",
                        help="worker processes that read and check bundles (default: the cores, at most %d)"
                        % MAX_JOBS)
    parser.add_argument("bundles", nargs="+", metavar="BUNDLE", help="a report folder, its .tar.gz or a report.json")


def run(args, prog):
    global _known
    if args.jobs < 0:
        print("%s: --jobs takes 0 (the cores) or more" % prog, file=sys.stderr)
        return 2
    try:
        db = connect(args.db)
    except sqlite3.Error as e:
        print("%s: cannot use the database %s: %s" % (prog, args.db, e), file=sys.stderr)
        return 2
    status = stored = again = 0
    try:
        _known = frozenset(row[0] for row in db.execute("SELECT digest FROM bundles"))
        batch = []
        for source, item in zip(args.bundles, _examined(args.bundles, _jobs(args.jobs, len(args.bundles)))):
            if item[0] == "unusable":
                print(intake.shown("%s: %s: not stored: " % (prog, source)) + item[1], file=sys.stderr)
                status = 1
            elif item[0] == "known":
                again += 1
            else:
                batch.append(item)
            if len(batch) >= BATCH:
                news = sum(new for new, _ in _store(db, batch))
                stored, again, batch = stored + news, again + len(batch) - news, []
        if batch:
            news = sum(new for new, _ in _store(db, batch))
            stored, again = stored + news, again + len(batch) - news
    except sqlite3.Error as e:
        print("%s: the database %s failed: %s" % (prog, args.db, e), file=sys.stderr)
        return 2
    finally:
        _known = frozenset()
        db.close()
    total = stored + again
    print("%s: %d of %d bundles stored, %d already there" % (prog, stored, len(args.bundles), again) if total
          else "%s: no bundle stored" % prog, file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(command.main(sys.modules[__name__]))
