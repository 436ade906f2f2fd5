#!/usr/bin/python3
"""Every result kind means the same wherever it is read: the sweep's exit status,
the JUnit outcome, the comparison with a baseline and the page's problems all
say a kind passes, is not known, or fails, as this table does; and so they do
of a result given what the expectations (--expect) say of its mode."""
import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET

import sweeptest  # noqa: F401  (the package and the harness on the path)
import harness as h
from talvorin_sweep import cli, compare, intake, junit, outdir, report, sweep
from talvorin_sweep.records import Report, record
from talvorin_sweep.results import Result

# kind -> what it asks of its reader
MEANING = {"right": "pass", "refused": "pass", "scaled": "pass", "flake": "pass", "unjudged": "unknown",
           "wrong": "fail", "mismatch": "fail", "failed": "fail", "hung": "fail", "crashed": "fail"}
# (result, expected) -> (what it asks of its reader, the outcome report.json names)
EXPECTED = {
    ("wrong", "wrong"): ("pass", "expected"),
    ("failed", "failed"): ("pass", "expected"),
    ("crashed", "flake"): ("pass", "expected"),
    ("right", "flake"): ("pass", "expected"),
    ("crashed", "wrong"): ("fail", "unexpected"),
    ("wrong", "scaled"): ("fail", "unexpected"),
    ("right", "wrong"): ("pass", "fixed"),
    ("flake", "hung"): ("pass", "fixed"),
    ("right", "unjudged"): ("pass", "fixed"),
    ("scaled", "right"): ("pass", "unexpected"),
    ("unjudged", "wrong"): ("unknown", "unexpected"),
    ("unjudged", "flake"): ("unknown", "unexpected"),
}
EXIT = {"pass": 0, "unknown": 3, "fail": 1}
# JUnit passes or skips what is no failure (a refused mode ran no picture to judge), skips what is
# not known, and fails or errs what fails.
JUNIT = {"pass": (None, "skipped"), "unknown": ("skipped",), "fail": ("failure", "error")}
MODE = (640, 480, 16, True)


class MeaningTest(unittest.TestCase):
    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="talvorin-results-")
        self.addCleanup(shutil.rmtree, self.parent, True)

    def sweep_of(self, kind, expected=None):
        """The sweep's own last step over one run of `kind`: its exit status and its report."""
        place = outdir.Place(tempfile.mkdtemp(prefix=kind, dir=self.parent) + "/report")
        argv = ["--tool", h.BIN, "640x480x16:LFB"]
        if expected:
            argv += ["--expect", os.path.join(os.path.dirname(place.out), "known.csv")]
            with open(argv[-1], "w") as f:
                f.write("*:LFB,%s\n" % expected)
        options, _ = cli.options(cli.parser("sweep").parse_args(["sweep"] + argv), argv)
        stage = tempfile.mkdtemp(prefix=".talvorin-sweep.new.", dir=self.parent)
        ctx = sweep.Context(options=options, prog="sweep", place=place, stage=stage, environment={})
        rec = record(MODE, "640x480x16_LFB")
        rec["result"], rec["reason"] = kind, "planted"
        status = sweep.write_report(ctx, [rec])
        # Read back as written: its empty environment is no report to check against the schema.
        return status, Report.from_json(intake.read(place.out).document)

    def test_every_kind_means_one_thing(self):
        self.assertEqual(set(MEANING), {r.word for r in Result})
        self.check({(kind, None): (meaning, None) for kind, meaning in MEANING.items()})

    def test_every_kind_given_its_expectation(self):
        self.check(EXPECTED)

    def check(self, table):
        baseline = {was: self.sweep_of(was)[1] for was in ("right", "wrong")}
        for (kind, expected), (meaning, named) in table.items():
            with self.subTest(kind=kind, expected=expected):
                status, done = self.sweep_of(kind, expected)
                run = done.modes[0].first
                self.assertEqual((run.expected, run.outcome), (expected, named), "report.json's outcome")
                self.assertEqual(status, EXIT[meaning], "exit status")
                self.assertEqual(done.exit_status, EXIT[meaning], "report.json's exit status")

                case = ET.fromstring(junit.to_xml(done)).find("testsuite/testcase")
                outcome = next((c.tag for c in case if c.tag in ("failure", "error", "skipped")), None)
                self.assertEqual(outcome in ("failure", "error"), meaning == "fail", "JUnit says %s" % outcome)
                self.assertIn(outcome, JUNIT[meaning], "JUnit says %s" % outcome)

                # Against a right baseline only a failure is a regression; against a wrong one only
                # a pass is a fix.
                lists = {was: [key for key, changes in compare.compare(old, done).items()
                               if key in ("regressions", "fixes", "changed") and changes]
                         for was, old in baseline.items()}
                self.assertEqual("regressions" in lists["right"], meaning == "fail", lists)
                # A fix is a result that passes where one failed: an expected failure mends nothing.
                self.assertEqual("fixes" in lists["wrong"], MEANING[kind] == "pass", lists)
                self.assertEqual(lists["right"] == ["changed"], kind != "right" and meaning != "fail", lists)

                page = os.path.join(self.parent, "page.html")
                report.write_html(page, self.parent, done)
                with open(page) as f:
                    listed = 'id="problem-list"' in f.read()
                # A flake passes but is to be looked into; so is a fix to write into the expectations.
                self.assertEqual(listed, meaning != "pass" or kind == "flake" or named == "fixed",
                                 "the page's problems")


if __name__ == "__main__":
    h.main()
