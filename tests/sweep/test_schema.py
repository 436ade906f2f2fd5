#!/usr/bin/python3
"""report.json's schema: a valid draft 2020-12 schema that takes reports holding
every result kind (first and waited runs, claimed rates, a comparison) and
refuses documents a reader would misread."""
import copy
import json
import os
import sys
import unittest

import sweeptest as t

try:
    import jsonschema
except ImportError:
    jsonschema = None

import bench_matrix as gen

from talvorin_sweep import intake
KINDS = ["right", "wrong", "mismatch", "refused", "scaled", "flake", "failed", "hung", "crashed", "unjudged"]


def every_kind(**options):
    modes = gen.DEFAULT_MODES[:len(KINDS)]
    return gen.make_report(1, results=dict(zip(modes, KINDS)), modes=modes, **options)


def comparison():
    return {"baseline": {"path": "old.tar.gz", "started": "2026-11-01T10:00:00+01:00", "host": "a",
                         "sweep_version": "2.0"},
            "share": 0.1,
            "regressions": [{"mode": "640x480x8", "old": "right", "new": "wrong", "new_reason": "3 pixels differ"}],
            "fixes": [{"mode": "320x200x8", "old": "hung", "new": "right"}],
            "changed": [{"mode": "640x480x15", "old": "wrong", "new": "crashed"}],
            "new": [{"mode": "800x600x8", "result": "right"}], "gone": [{"mode": "1024x768x32:LFB", "result": "refused"}],
            "moved": [{"mode": "640x480x16", "figure": "fps", "run": "first", "old": 100.0, "new": 50.0, "share": -0.5}]}


# (what is wrong with the document, how to make it so)
def _set(path, value):
    def change(doc):
        *parents, last = path
        node = doc
        for key in parents:
            node = node[key]
        if value is KeyError:
            del node[last]
        else:
            node[last] = value
    return change


BROKEN = [
    ("a result kind the sweep does not have", _set(["modes", 0, "result"], "pass")),
    ("a mode name without its depth", _set(["modes", 0, "mode"], "640x480")),
    ("a file outside the report", _set(["modes", 0, "files", "log"], "../../etc/passwd")),
    ("a folder that retitles the terminal", _set(["modes", 0, "folder"], "\x1b]0;owned\x07")),
    ("more modes than a sweep runs", lambda doc: doc["modes"].extend(
        dict(doc["modes"][0], mode="%dx1x8" % (i + 1), folder="f%d" % i) for i in range(10001))),
    ("an absolute file path", _set(["modes", 0, "files", "log"], "/etc/passwd")),
    ("a reason of two lines", _set(["modes", 1, "reason"], "one\ntwo")),
    ("a granted mode without its depth", _set(["modes", 0, "granted", "bpp"], KeyError)),
    ("an exit status beyond a byte", _set(["modes", 0, "status"], 256)),
    ("a figure without its ticks", _set(["modes", 0, "fps", "ticks"], KeyError)),
    ("a start time without its offset", _set(["started"], "2026-12-25T10:00:00")),
    ("a field the schema does not name", _set(["modes", 0, "pictures"], [])),
    ("a waited run with a field the schema does not name", _set(["modes", 0, "waited", "mode"], "640x480x8")),
    ("totals without one result", _set(["totals", "hung"], KeyError)),
    ("no environment", _set(["environment"], KeyError)),
    ("a screen depth as text", _set(["environment", "display", "screen", "depth"], "24")),
    ("a moved figure the comparison does not know", _set(["comparison", "moved", 0, "figure"], "colour")),
    ("an expectation that is no result", _set(["modes", 0, "expected"], "green")),
    ("an outcome the sweep does not name", _set(["modes", 0, "outcome"], "surprising")),
    ("a try with a field the schema does not name", _set(["modes", 0, "tries"], [{"pictures": []}])),
    ("a spread without its top", _set(["modes", 0, "spread"], {"fps": {"low": 1}})),
    ("no jobs at all", _set(["options", "jobs"], 0)),
]


def with_tries_and_repeats():
    """A report of a sweep with --expect, --retry and --repeat: a flake with its tries, a mode
    with its repetitions and their spread, an entry that matched no mode."""
    doc = every_kind(waited=True)
    flake = next(m for m in doc["modes"] if m["result"] == "flake")
    first = gen.make_run("wrong", flake["mode"], flake["folder"])
    second = gen.make_run("right", flake["mode"], flake["folder"] + ".try2")
    flake["tries"] = [dict(first, folder=flake["folder"]), dict(second, folder=flake["folder"] + ".try2")]
    flake.update(expected="right", outcome="unexpected")
    right = next(m for m in doc["modes"] if m["result"] == "right")
    right["repeats"] = [dict(gen.make_run("right", right["mode"], right["folder"] + ".rep%d" % n),
                             folder=right["folder"] + ".rep%d" % n) for n in (2, 3)]
    right["spread"] = {"fps": {"low": 10.0, "high": 12.5}, "seconds": {"low": 1.0, "high": 1.2}}
    doc["options"].update(expect="known.csv", retry=2, repeat=3, jobs=1)
    doc["expectations"] = {"path": "known.csv", "entries": 2,
                           "unmatched": [{"mode": "*x12", "expected": "wrong", "line": 2}],
                           "counts": {"expected": 0, "unexpected": 1, "fixed": 0}}
    return doc


@unittest.skipIf(jsonschema is None, "python3-jsonschema is not installed")
class SchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schema = intake.schema()
        jsonschema.Draft202012Validator.check_schema(cls.schema)
        cls.validator = jsonschema.Draft202012Validator(cls.schema, format_checker=jsonschema.FormatChecker())

    def errors(self, doc):
        return [(list(e.absolute_path), e.message) for e in self.validator.iter_errors(doc)]

    def test_every_result_kind(self):
        self.assertEqual(self.schema["$defs"]["result"]["enum"], KINDS)
        cases = [("first runs", every_kind()), ("waited runs and claimed rates", every_kind(waited=True, claimed=True)),
                 ("tries, repetitions and expectations", with_tries_and_repeats()),
                 ("with a comparison", dict(every_kind(), comparison=comparison()))]
        for label, doc in cases:
            with self.subTest(label):
                self.assertEqual(sorted(m["result"] for m in doc["modes"]), sorted(KINDS))
                # Through text, as a reader gets it.
                self.assertEqual(self.errors(json.loads(json.dumps(doc))), [])

    def test_generated_bundles(self):
        for index in range(12):  # every server, library and depth of the generator
            with self.subTest(index=index):
                self.assertEqual(self.errors(gen.make_report(index, waited=index % 2 == 1)), [])

    def test_environment_parts_may_be_missing(self):
        doc = every_kind()
        env = doc["environment"]
        env.update(x_server=None, sdl=None)
        env["display"]["screen"] = None
        env["missing"] = {"x_server": "the display :0 did not answer within 5 s", "sdl": "no run was looked at"}
        self.assertEqual(self.errors(doc), [])

    def test_refuses_broken_documents(self):
        valid = dict(with_tries_and_repeats(), comparison=comparison())
        self.assertEqual(self.errors(valid), [])
        for label, change in BROKEN:
            with self.subTest(label):
                doc = copy.deepcopy(valid)
                change(doc)
                self.assertNotEqual(self.errors(doc), [], label)


if __name__ == "__main__":
    if jsonschema is None:
        print("python3-jsonschema is not installed", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
