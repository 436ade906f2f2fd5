#!/usr/bin/python3
"""collect: bundles from folders, archives and report.json files stored once
each (again, as folder and archive, from two collects at once), unusable
bundles refused by name while the others are stored, and 1,000 generated
bundles of 31 modes stored whole."""
import copy
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

import sweeptest as t
import bench_matrix as gen

COLLECT, ENV = t.module("collect")


def collect(db, *bundles):
    return subprocess.run(COLLECT + ["--db", db] + list(bundles), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=300, env=ENV)


def rows(db, query):
    with sqlite3.connect(db) as con:
        return con.execute(query).fetchall()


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
        done = collect(self.db, *([path for path, _ in cases] + [good]))
        self.assertEqual(done.returncode, 1)
        for path, words in cases:
            with self.subTest(os.path.basename(path)):
                line = [l for l in done.stderr.splitlines() if l.startswith("collect: %s:" % path)]
                self.assertEqual(len(line), 1, done.stderr)
                self.assertIn(words, line[0])
        self.assertEqual(rows(self.db, "SELECT source FROM bundles"), [(good,)])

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
