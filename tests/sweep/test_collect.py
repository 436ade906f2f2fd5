#!/usr/bin/python3
"""collect: bundles from folders, archives and report.json files stored once
each (again, as folder and archive, from two collects at once), a report
already stored not checked again while a changed one is, unusable bundles
refused by name while the others are stored (in one process and in workers),
a database of the first layout brought up to date, and 1,000 generated bundles
of 31 modes stored whole."""
import argparse
import contextlib
import copy
import io
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest
from unittest import mock

import sweeptest as t
import bench_matrix as gen
from talvorin_sweep import collect as collect_module, intake

COLLECT, ENV = t.module("collect")


def collect(db, *bundles):
    return subprocess.run(COLLECT + ["--db", db] + list(bundles), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=300, env=ENV)


def rows(db, query):
    with sqlite3.connect(db) as con:
        return con.execute(query).fetchall()


# The database as the first collect wrote it.
FIRST_LAYOUT = """
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE bundles (id INTEGER PRIMARY KEY, digest TEXT NOT NULL UNIQUE, source TEXT NOT NULL, root TEXT NOT NULL,
    collected TEXT NOT NULL, started TEXT, host TEXT, x_server TEXT, sdl TEXT, depth INTEGER, tool_version TEXT,
    sweep_version TEXT, report TEXT NOT NULL);
CREATE TABLE modes (bundle INTEGER NOT NULL REFERENCES bundles(id), position INTEGER NOT NULL, mode TEXT NOT NULL,
    folder TEXT NOT NULL, result TEXT NOT NULL, reason TEXT NOT NULL, waited_result TEXT, waited_reason TEXT,
    fps REAL, mb_s REAL, seconds REAL, PRIMARY KEY (bundle, mode)) WITHOUT ROWID;
"""


class CollectTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="talvorin-collect-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.db = os.path.join(self.directory, "bundles.db")

    def test_stored_once(self):
        doc = gen.make_report(7)
        archive = gen.write_bundle(self.directory, "sweep-a", doc)
        folder = archive[:-len(".tar.gz")]
        done = collect(self.db, archive, archive, folder, os.path.join(folder, "report.json"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("1 of 4 bundles stored, 3 already there", done.stderr)
        self.assertEqual(rows(self.db, "SELECT count(*) FROM bundles"), [(1,)])
        self.assertEqual(rows(self.db, "SELECT count(*) FROM modes"), [(len(doc["modes"]),)])
        # The archive's links lead to where it unpacks, beside itself.
        self.assertEqual(rows(self.db, "SELECT root FROM bundles"), [(folder,)])
        stored = rows(self.db, "SELECT mode, result, reason FROM modes ORDER BY position")
        self.assertEqual(stored, [(m["mode"], m["result"], m["reason"]) for m in doc["modes"]])
        # Another sweep on the same machine is a bundle of its own; packed by hand as
        # `tar czf sweep-b.tar.gz ./sweep-b`, it is found under its "./" too.
        gen.write_bundle(self.directory, "sweep-b", gen.make_report(8), archive=False)
        other = os.path.join(self.directory, "by-hand.tar.gz")
        subprocess.run(["tar", "czf", other, "./sweep-b"], cwd=self.directory, check=True, timeout=60)
        done = collect(self.db, other)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(rows(self.db, "SELECT root FROM bundles WHERE source = '%s'" % other),
                         [(os.path.join(self.directory, "sweep-b"),)])

    def test_two_collects_at_once(self):
        path = gen.write_bundle(self.directory, "sweep", gen.make_report(9))
        procs = [subprocess.Popen(COLLECT + ["--db", self.db, path], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, env=ENV) for _ in range(4)]
        for proc in procs:
            _, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(rows(self.db, "SELECT count(*) FROM bundles"), [(1,)])

    def test_unusable_bundles(self):
        good = gen.write_bundle(self.directory, "good", gen.make_report(10))

        def variant(name, change):
            doc = gen.make_report(11)
            change(doc)
            return gen.write_bundle(self.directory, name, doc)

        not_json = os.path.join(self.directory, "notes", "report.json")
        os.makedirs(os.path.dirname(not_json))
        with open(not_json, "w") as f:
            f.write("{not json")
        cases = [  # (bundle, words of the message)
            (not_json, "not JSON"),
            (os.path.join(self.directory, "missing.tar.gz"), "neither"),
            (variant("unknown", lambda d: d["modes"][0].update(result="pass")), "at modes/0/result: 'pass'"),
            (variant("climbs", lambda d: d["modes"][0].update(folder="..")), "at modes/0/folder"),
            (variant("nested", lambda d: d["modes"][0].update(folder="a/../../b")), "at modes/0/folder"),
            (variant("twice", lambda d: d["modes"].append(copy.deepcopy(d["modes"][0]))), "repeats"),
            (variant("future", lambda d: d["format"].update(version=2)), "format"),
        ]
        for jobs in ("1", "3"):  # read here, or in worker processes
            db = os.path.join(self.directory, "jobs-%s.db" % jobs)
            done = collect(db, "--jobs", jobs, *([path for path, _ in cases] + [good]))
            self.assertEqual(done.returncode, 1)
            for path, words in cases:
                with self.subTest(os.path.basename(path), jobs=jobs):
                    line = [l for l in done.stderr.splitlines() if l.startswith("collect: %s:" % path)]
                    self.assertEqual(len(line), 1, done.stderr)
                    self.assertIn(words, line[0])
            self.assertEqual(rows(db, "SELECT source FROM bundles"), [(good,)])

    def test_stored_report_not_checked_again(self):
        paths = [gen.write_bundle(self.directory, "sweep-%d" % i, gen.make_report(i)) for i in range(3)]
        done = collect(self.db, *paths)
        self.assertEqual(done.returncode, 0, done.stderr)
        checked, real = [], intake.check

        def run(*sources):
            args = argparse.Namespace(db=self.db, jobs=1, bundles=list(sources))
            err = io.StringIO()
            with mock.patch.object(intake, "check", lambda r: checked.append(r.where) or real(r)), \
                    contextlib.redirect_stderr(err):
                return collect_module.run(args, "collect"), err.getvalue()

        new = gen.write_bundle(self.directory, "sweep-new", gen.make_report(9))
        status, err = run(*(paths + [new]))
        self.assertEqual((status, checked), (0, [new]), err)
        self.assertIn("1 of 4 bundles stored, 3 already there", err)
        # The same place holding another report is checked, and refused when it does not fit.
        changed = gen.make_report(0)
        changed["modes"][0]["result"] = "pass"
        gen.write_bundle(self.directory, "sweep-0", changed)
        del checked[:]
        status, err = run(paths[0])
        self.assertEqual((status, checked), (1, [paths[0]]), err)
        self.assertIn("'pass' is not one of", err)

    def test_first_layout_brought_up_to_date(self):
        old = gen.make_report(4)
        canonical = json.dumps(old, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
        with sqlite3.connect(self.db) as con:
            con.executescript(FIRST_LAYOUT)
            con.execute("INSERT INTO meta VALUES ('schema', '1')")
            con.execute("INSERT INTO bundles (id, digest, source, root, collected, started, host, x_server, sdl,"
                        " depth, tool_version, sweep_version, report) VALUES (7, ?, '/r/old', '/r/old',"
                        " '2026-12-01T00:00:00+00:00', ?, 'host-4', 'x', 'y', 24, '1.47', '2.0', ?)",
                        (collect_module.digest_of(old)[0], old["started"], canonical))
            con.executemany("INSERT INTO modes VALUES (7, ?, ?, ?, ?, '', NULL, NULL, NULL, NULL, NULL)",
                            [(i, m["mode"], m["folder"], m["result"]) for i, m in enumerate(old["modes"])])
        folder = gen.write_bundle(self.directory, "old", old, archive=False)
        newer = gen.write_bundle(self.directory, "newer", gen.make_report(5, stack=gen.make_stack(0)))
        done = collect(self.db, folder, newer)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The old bundle is known by its digest still, keeps its number and modes, and has the new columns.
        self.assertIn("1 of 2 bundles stored, 1 already there", done.stderr)
        self.assertEqual(rows(self.db, "SELECT id, source, x_server, stack FROM bundles ORDER BY id")[0],
                         (7, "/r/old", collect_module.server_name(old["environment"]), ""))
        self.assertEqual(rows(self.db, "SELECT count(*) FROM modes WHERE bundle = 7"), [(len(old["modes"]),)])
        self.assertEqual(rows(self.db, "SELECT value FROM meta WHERE key = 'schema'"),
                         [(collect_module.SCHEMA_VERSION,)])

    def test_not_a_database(self):
        with open(self.db, "w") as f:
            f.write("these are notes, not a database\n" * 100)
        done = collect(self.db, gen.write_bundle(self.directory, "x", gen.make_report(1)))
        self.assertEqual(done.returncode, 2)
        self.assertIn("cannot use the database", done.stderr)

    def test_thousand_bundles(self):
        paths = [gen.write_bundle(os.path.join(self.directory, "b"), "sweep-%04d" % i, gen.make_report(i))
                 for i in range(1000)]
        done = collect(self.db, *paths)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(rows(self.db, "SELECT count(*), count(DISTINCT digest) FROM bundles"), [(1000, 1000)])
        self.assertEqual(rows(self.db, "SELECT count(*) FROM modes"), [(1000 * len(gen.DEFAULT_MODES),)])
        again = collect(self.db, *paths[:50])
        self.assertIn("0 of 50 bundles stored, 50 already there", again.stderr)
        # What a reader of the database finds matches each report.
        with open(os.path.join(paths[500][:-len(".tar.gz")], "report.json")) as f:
            doc = json.load(f)
        stored = rows(self.db, "SELECT m.mode, m.result FROM modes m JOIN bundles b ON b.id = m.bundle"
                               " WHERE b.source = '%s' ORDER BY m.position" % paths[500])
        self.assertEqual(stored, [(m["mode"], m["result"]) for m in doc["modes"]])


if __name__ == "__main__":
    unittest.main(verbosity=2)
