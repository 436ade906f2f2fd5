#!/usr/bin/python3
"""Received sweep bundles into one SQLite database, for the matrix page.

    talvorin-sweep collect --db FILE BUNDLE...   (BUNDLE: a report folder, its .tar.gz or a report.json)

A bundle is known by its report's content, so the same sweep collected twice
(again, or once as the folder and once as its archive) is stored once. Exit
status: 0 every bundle stored or already there, 1 some bundle could not be
read (the others are stored), 2 the database could not be used.
"""
import datetime
import hashlib
import json
import os
import sqlite3
import sys

from . import command, intake
from .results import WORDS

SCHEMA_VERSION = "1"

TABLES = """
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS bundles (
    id INTEGER PRIMARY KEY,
    digest TEXT NOT NULL UNIQUE,   -- SHA-256 of the report's canonical JSON
    source TEXT NOT NULL,          -- the path it was collected from
    root TEXT NOT NULL,            -- the report folder (for an archive: where it unpacks beside itself)
    collected TEXT NOT NULL,
    started TEXT, host TEXT, x_server TEXT, sdl TEXT, depth INTEGER, tool_version TEXT, sweep_version TEXT,
    report TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS modes (
    bundle INTEGER NOT NULL REFERENCES bundles(id),
    position INTEGER NOT NULL, mode TEXT NOT NULL, folder TEXT NOT NULL,
    result TEXT NOT NULL, reason TEXT NOT NULL, waited_result TEXT, waited_reason TEXT,
    fps REAL, mb_s REAL, seconds REAL,
    PRIMARY KEY (bundle, mode)) WITHOUT ROWID;
"""


class BundleError(Exception):
    pass


def connect(path):
    db = sqlite3.connect(path, timeout=60, isolation_level=None)
    db.row_factory = sqlite3.Row
    db.executescript(TABLES)
    row = db.execute("SELECT value FROM meta WHERE key = 'schema'").fetchone()
    if row is None:
        db.execute("INSERT OR IGNORE INTO meta VALUES ('schema', ?)", (SCHEMA_VERSION,))
    elif row["value"] != SCHEMA_VERSION:
        raise sqlite3.DatabaseError("%s holds bundles of database layout %s, not %s"
                                    % (path, row["value"], SCHEMA_VERSION))
    return db


def server_name(env):
    server = env.get("x_server") or {}
    if not server.get("vendor"):
        return "X server unknown"
    return "%s %s" % (server["vendor"], server.get("version") or server.get("release"))


def library_name(env):
    sdl = env.get("sdl") or {}
    if not sdl.get("path"):
        return "SDL unknown"
    name = "SDL %s" % (sdl.get("version") or "of unknown version")
    return name + (" over SDL 2" if sdl.get("compatibility") else "")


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


def store(db, source):
    """(True, id) when the bundle at `source` was stored now, (False, id) when it already was."""
    try:
        doc, _, member = intake.load(source)
    except intake.Unusable as e:
        raise BundleError(str(e))
    rows = _mode_rows(doc)
    canonical = json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    digest = hashlib.sha256(canonical.encode()).hexdigest()
    env = doc.get("environment") if isinstance(doc.get("environment"), dict) else {}
    screen = (env.get("display") or {}).get("screen") or {}
    depth = screen.get("depth") if isinstance(screen.get("depth"), int) else None
    db.execute("BEGIN IMMEDIATE")
    try:
        known = db.execute("SELECT id FROM bundles WHERE digest = ?", (digest,)).fetchone()
        if known:
            db.execute("ROLLBACK")
            return False, known["id"]
        cursor = db.execute(
            "INSERT INTO bundles (digest, source, root, collected, started, host, x_server, sdl, depth, tool_version,"
            " sweep_version, report) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (digest, os.path.abspath(source), _root(source, member),
             datetime.datetime.now().astimezone().isoformat(timespec="seconds"), str(doc.get("started") or ""),
             str(env.get("host") or ""), server_name(env), library_name(env), depth,
             (env.get("tool") or {}).get("version"), (doc.get("sweep") or {}).get("version"), canonical))
        bundle = cursor.lastrowid
        db.executemany("INSERT INTO modes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       [(bundle,) + row for row in rows])
        db.execute("COMMIT")
    except BaseException:
        db.execute("ROLLBACK")
        raise
    return True, bundle


NAME = "collect"
DESCRIPTION = "store sweep bundles in a database for the matrix"


def arguments(parser):
    parser.add_argument("--db", required=True, help="the SQLite database (made when missing)")
    parser.add_argument("bundles", nargs="+", metavar="BUNDLE", help="a report folder, its .tar.gz or a report.json")


def run(args, prog):
    try:
        db = connect(args.db)
    except sqlite3.Error as e:
        print("%s: cannot use the database %s: %s" % (prog, args.db, e), file=sys.stderr)
        return 2
    status = stored = again = 0
    try:
        for source in args.bundles:
            try:
                new, _ = store(db, source)
            except (BundleError, ValueError, TypeError, AttributeError) as e:
                print(intake.shown("%s: %s: not stored: %s" % (prog, source, e)), file=sys.stderr)
                status = 1
                continue
            stored += new
            again += not new
    except sqlite3.Error as e:
        print("%s: the database %s failed: %s" % (prog, args.db, e), file=sys.stderr)
        return 2
    finally:
        db.close()
    total = stored + again
    print("%s: %d of %d bundles stored, %d already there" % (prog, stored, len(args.bundles), again) if total
          else "%s: no bundle stored" % prog, file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(command.main(sys.modules[__name__]))
