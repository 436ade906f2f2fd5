#!/usr/bin/python3
"""Every result kind means the same wherever it is read: the sweep's exit status,
the JUnit outcome, the comparison with a baseline and the page's problems all
say a kind passes, is not known, or fails, as this table does."""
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
MEANING = {"right": "pass", "refused": "pass", "scaled": "pass", "unjudged": "unknown", "wrong": "fail",
           "mismatch": "fail", "failed": "fail", "hung": "fail", "crashed": "fail"}
EXIT = {"pass": 0, "unknown": 3, "fail": 1}
# JUnit passes or skips what is no failure (a refused mode ran no picture to judge), skips what is
# not known, and fails or errs what fails.
JUNIT = {"pass": (None, "skipped"), "unknown": ("skipped",), "fail": ("failure", "error")}
MODE = (640, 480, 16, True)


class MeaningTest(unittest.TestCase):
    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="talvorin-results-")
        self.addCleanup(shutil.rmtree, self.parent, True)

    def sweep_of(self, kind):
        """The sweep's own last step over one run of `kind`: its exit status and its report."""
        place = outdir.Place(os.path.join(self.parent, kind))
        argv = ["--tool", h.BIN, "640x480x16:LFB"]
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
        baseline = {was: self.sweep_of(was)[1] for was in ("right", "wrong")}
        for kind, meaning in MEANING.items():
            with self.subTest(kind):
                status, done = self.sweep_of(kind)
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
                self.assertEqual("fixes" in lists["wrong"], meaning == "pass", lists)
                self.assertEqual(lists["right"] == ["changed"], kind != "right" and meaning != "fail", lists)

                page = os.path.join(self.parent, "page.html")
                report.write_html(page, self.parent, done)
                with open(page) as f:
                    listed = 'id="problem-list"' in f.read()
                self.assertEqual(listed, meaning != "pass", "the page's problems")


if __name__ == "__main__":
    h.main()
