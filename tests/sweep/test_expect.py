#!/usr/bin/python3
"""Expected results: the file a maker keeps (CSV and JSON, exact names over
patterns, the first pattern over later ones), files that cannot be used refused
before any mode runs with the file, the line and the reason; a compatibility
library's known full-screen failures turned green and a new one red; and real
sweeps with a wrapper tool: a mode that fails once is a flake with both tries
kept, one that always fails is tried again and stays a failure."""
import os
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET

import sweeptest as t
import harness as h
import bench_matrix as gen
import libraries
from talvorin_sweep import cli, expect, intake, outdir, results, sweep
from talvorin_sweep.records import Report

GOOD = """# known on the compatibility library at 1280x1024
mode,expected
640x480x16:lfb,right   # this one is mended
*:LFB,scaled
1024x768x*,wrong
640X480X15,Refused
800x600x32,flake
"""
# mode -> what GOOD expects of it
LOOKED_UP = {"640x480x16:LFB": "right", "800x600x8:LFB": "scaled", "1024x768x16:LFB": "scaled",
             "1024x768x16": "wrong", "640x480x15": "refused", "800x600x32": "flake", "800x600x16": None}


class FileTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="talvorin-expect-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def write(self, name, data):
        path = os.path.join(self.directory, name)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path

    def test_csv_and_json_say_the_same(self):
        as_json = "{\n" + ",\n".join('  "%s": "%s"' % (m, w) for m, w in (
            ("640x480x16:LFB", "right"), ("*:LFB", "scaled"), ("1024x768x*", "wrong"), ("640x480x15", "refused"),
            ("800x600x32", "flake"))) + "\n}\n"
        for name, text in (("known.csv", GOOD), ("known.json", as_json)):
            with self.subTest(name):
                found = expect.load(self.write(name, text))
                self.assertEqual({m: found.expected(m) for m in LOOKED_UP}, LOOKED_UP)
                self.assertEqual([e.pattern for e in found.unmatched(["640x480x16:LFB", "640x480x15"])],
                                 ["*:LFB", "1024x768x*", "800x600x32"])

    def test_unusable_files(self):
        big = "640x480x16,right\n" * (expect.MAX_SIZE // 17 + 1)
        # (name, content, words of the one line, beside the file and line)
        cases = [
            ("word.csv", "640x480x16,right\n640x480x8,green\n", ":2: 'green' is not a result"),
            ("mode.csv", "# c\n\n640x480,right\n", ":3: '640x480' is not a mode"),
            ("fields.csv", "640x480x16,right,now\n", ":1: a line is mode,expected; this one has 3 fields"),
            ("twice.csv", "*:LFB,wrong\n\n*:lfb,scaled\n", ":3: '*:LFB' is given again (first on line 1)"),
            ("pattern.csv", "640x480x16;rm,right\n", ":1: '640x480x16;rm' is not a mode"),
            ("glob.csv", "64*x480x16:L F B,right\n", "no pattern of mode names"),
            ("escape.csv", "640x480x16,\x1b]0;owned\x07\n", ":1: '\\x1b]0;owned\\x07' is not a result"),
            ("latin1.csv", b"# caf\xe9\n", ":1: not UTF-8 text"),
            # Python's reader puts a trailing comma on its own line or the next, by version.
            ("syntax.json", '{\n "640x480x16": "right",\n}\n', "not JSON: "),
            ("list.json", '[["640x480x16", "right"]]', ":1: the JSON is an object of mode -> expected result"),
            ("number.json", '{\n "640x480x16": 3\n}', ":2: the result expected of '640x480x16' is not a word"),
            ("again.json", '{"640x480x16": "right",\n "640x480x16": "wrong"}', ":2: '640x480x16' is given again"),
            ("big.csv", big, "larger than"),
            ("long.csv", "*" * 65 + ",wrong\n", ":1: a mode of 65 characters"),
        ]
        for name, content, words in cases:
            with self.subTest(name):
                path = self.write(name, content)
                with self.assertRaises(expect.Unusable) as caught:
                    expect.load(path)
                text = str(caught.exception)
                self.assertIn(words, text)
                self.assertTrue(text.startswith(path), text)
                self.assertEqual(intake.shown(text), text, "control characters reach the terminal")
        with self.assertRaises(expect.Unusable) as caught:
            expect.load(os.path.join(self.directory, "none.csv"))
        self.assertIn("No such file", str(caught.exception))

    def test_refused_before_any_mode_runs(self):
        path = self.write("bad.csv", "*:LFB,wrong\n640x480x16,sideways\n")
        s = t.Sweep(self, ["--tool", h.BIN, "--expect", path, "640x480x16"])
        self.assertEqual(s.finish(), 2, s.describe())
        self.assertEqual(s.stderr.count("\n"), 1, s.stderr)
        self.assertIn("--expect: %s:2: 'sideways' is not a result" % path, s.stderr)
        self.assertFalse(os.path.exists(s.out))


class CompatibilityTest(unittest.TestCase):
    """The compatibility library's full screen on a screen larger than the mode: every
    full-screen mode wrong, as a sweep of it reports (a fixture: the classic library here
    shows no such failures), through the sweep's own last step."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="talvorin-compat-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.file = os.path.join(self.directory, "known.csv")
        with open(self.file, "w") as f:
            f.write("# full screen is shown wrong by this library\n*:LFB,wrong\n*x15,refused\n1280x1024x*,wrong\n")

    def finish(self, results, name):
        """The sweep's exit status, its lines, its report and its JUnit over these results."""
        modes = gen.DEFAULT_MODES
        doc = gen.make_report(3, results=results, modes=modes, library=1)
        records = [entry.first for entry in Report.from_json(doc).modes]
        argv = ["--tool", h.BIN, "--expect", self.file, "--junit", os.path.join(self.directory, name + ".xml")]
        options, _ = cli.options(cli.parser("sweep").parse_args(["sweep"] + argv), argv)
        place = outdir.Place(os.path.join(self.directory, name))
        stage = tempfile.mkdtemp(prefix=".talvorin-sweep.new.", dir=self.directory)
        ctx = sweep.Context(options=options, prog="sweep", place=place, stage=stage,
                            environment=doc["environment"])
        ctx.modes = [rec.mode for rec in records]
        lines = []
        ctx.say = lines.append
        status = sweep.write_report(ctx, records)
        done = intake.load(place.out)
        suite = ET.parse(options.junit).getroot().find("testsuite")
        return status, lines, done.document, suite

    def known(self):
        results = {m: "right" for m in gen.DEFAULT_MODES}
        results.update({m: "wrong" for m in gen.DEFAULT_MODES if m.endswith(":LFB")})
        results.update({m: "refused" for m in gen.DEFAULT_MODES if m.endswith("x15")})
        return results

    def test_known_failures_green(self):
        status, lines, doc, suite = self.finish(self.known(), "green")
        self.assertEqual(status, 0, lines)
        self.assertEqual(doc["exit_status"], 0)
        self.assertEqual(doc["expectations"]["counts"], {"expected": 18, "unexpected": 0, "fixed": 0})
        self.assertEqual([e["mode"] for e in doc["expectations"]["unmatched"]], ["1280x1024x*"])
        self.assertIn("0 unexpected failures; 13 right", lines[0])
        self.assertIn("15 wrong (15 expected)", lines[0])
        self.assertIn("matched no mode", lines[1])
        self.assertEqual((suite.get("failures"), suite.get("errors"), suite.get("skipped")), ("0", "0", "18"))
        # A known failure is skipped, saying what was expected; a refusal is skipped as ever.
        skipped = sorted(c.find("skipped").get("message").split(":")[0] for c in suite.findall("testcase")
                         if c.find("skipped") is not None)
        self.assertEqual(skipped, ["expected wrong"] * 15 + ["refused"] * 3)
        with open(os.path.join(self.directory, "green", "index.html")) as f:
            page = f.read()
        self.assertIn("None: every mode is right, refused or scaled or as expected", page)

    def test_one_new_failure_red_and_a_fix_named(self):
        results = self.known()
        results["800x600x16"] = "crashed"
        results["1024x768x32:LFB"] = "right"
        status, lines, doc, suite = self.finish(results, "red")
        self.assertEqual(status, 1, lines)
        self.assertEqual(doc["expectations"]["counts"], {"expected": 17, "unexpected": 1, "fixed": 1})
        self.assertIn("1 unexpected failures", lines[0])
        self.assertIn("fixed 1024x768x32:LFB: expected wrong, now right: update the expectations", lines)
        self.assertIn("unexpected 800x600x16: crashed", "\n".join(lines))
        self.assertEqual((suite.get("failures"), suite.get("errors")), ("0", "1"))
        fixed = next(c for c in suite.findall("testcase") if c.get("name") == "1024x768x32:LFB")
        self.assertEqual([(p.get("name"), p.get("value")) for p in fixed.iter("property")],
                         [("fixed", "expected wrong, now right: update the expectations")])
        entry = next(m for m in doc["modes"] if m["mode"] == "1024x768x32:LFB")
        self.assertEqual((entry["expected"], entry["outcome"]), ("wrong", "fixed"))
        with open(os.path.join(self.directory, "red", "summary.csv")) as f:
            self.assertIn("1024x768x32:LFB,1024x768x32:LFB,right,", f.read())


class KnownFailuresTest(unittest.TestCase):
    """A maker's CI on a private screen with no window manager, where the compatibility library's
    full screen shows a cut of its scaled picture (wrong): the known failures are expected and the
    job is green; a failure that is new turns it red. The classic library shows full screen right
    there, so its runs are fixes, and green too."""

    MODES = ["640x480x16", "320x200x8:LFB", "320x200x16:LFB"]

    def test_green_then_red(self):
        directory = tempfile.mkdtemp(prefix="talvorin-ci-")
        self.addCleanup(shutil.rmtree, directory, True)
        known = os.path.join(directory, "expected.csv")
        with open(known, "w") as f:
            f.write("# no window manager here: this library's full screen is cut\n*:LFB,wrong\n")
        shown = {m: libraries.result_on(m, (640, 480)) for m in self.MODES}
        for label, tool, status in (("green", h.BIN, 0), ("red", t.wrapper(self, FAILING.replace(
                "@ONCE@", "").replace("@ALWAYS@", "640x480x16BS").replace("@MARKS@", directory)), 1)):
            with self.subTest(label):
                xml = os.path.join(directory, label + ".xml")
                s = t.Sweep(self, ["--tool", tool, "--expect", known, "--junit", xml] + self.MODES,
                            out=os.path.join(directory, label))
                self.assertEqual(s.finish(), status, s.describe())
                doc = intake.load(s.out).document
                for entry in doc["modes"][1:]:
                    self.assertEqual((entry["result"], entry["outcome"]),
                                     (shown[entry["mode"]], results.outcome(shown[entry["mode"]], "wrong")))
                suite = ET.parse(xml).getroot().find("testsuite")
                self.assertEqual((suite.get("failures"), suite.get("errors")), ("0", "1" if status else "0"))
                if status:
                    self.assertIn("unexpected 640x480x16: failed, not in the expectations", s.stderr)


# Fails the first run of each mode listed in ONCE, and every run of those in ALWAYS (status 5),
# then runs the real binary; each first run leaves a mark in MARKS.
FAILING = """mode="$1x$2x$3$4"
case " @ALWAYS@ " in *" $mode "*) exit 5 ;; esac
case " @ONCE@ " in *" $mode "*)
  if [ ! -e "@MARKS@/$mode" ]; then : > "@MARKS@/$mode"; exit 6; fi ;;
esac
exec @BIN@ "$@"
"""


class RetryTest(unittest.TestCase):
    def tool(self, once, always):
        marks = tempfile.mkdtemp(prefix="talvorin-marks-")
        self.addCleanup(shutil.rmtree, marks, True)
        return t.wrapper(self, FAILING.replace("@ONCE@", once).replace("@ALWAYS@", always).replace("@MARKS@", marks))

    def test_flake_expected_and_fixed(self):
        known = os.path.join(tempfile.mkdtemp(prefix="talvorin-known-"), "known.csv")
        self.addCleanup(shutil.rmtree, os.path.dirname(known), True)
        with open(known, "w") as f:
            f.write("640x480x8,failed\n*:LFB,wrong\n2048x2048x*,right\n")
        tool = self.tool("640x480x16BS", "640x480x8BS")
        junit_file = os.path.join(tempfile.mkdtemp(prefix="talvorin-junit-"), "sweep.xml")
        self.addCleanup(shutil.rmtree, os.path.dirname(junit_file), True)
        here = os.path.dirname(junit_file)
        s = t.Sweep(self, ["--tool", tool, "--expect", known, "--retry", "2", "--junit", junit_file,
                           "640x480x16", "640x480x8", "640x480x16:LFB"], out=os.path.join(here, "report"), cwd=here)
        self.assertEqual(s.finish(), 0, s.describe())
        self.assertIn("0 unexpected failures", s.stderr)
        self.assertIn("1 flake", s.stderr)
        self.assertIn("fixed 640x480x16:LFB: expected wrong, now right: update the expectations", s.stderr)
        self.assertIn("known.csv:3: 2048x2048x* matched no mode", s.stderr)
        doc = intake.load(s.out).document
        flake, failed, fixed = doc["modes"]
        # The flake: its first try failed, its second passed and stands; both kept, each in its folder.
        self.assertEqual(flake["result"], "flake")
        self.assertEqual([(r["result"], r["folder"]) for r in flake["tries"]],
                         [("failed", "640x480x16"), ("right", "640x480x16.try2")])
        self.assertEqual(flake["reason"], "try 1 failed: ended with status 6; try 2 right")
        self.assertTrue(os.path.isfile(os.path.join(s.out, flake["files"]["picture"])))
        self.assertTrue(flake["files"]["picture"].startswith("640x480x16.try2/"))
        # Expected to fail: not tried again.
        self.assertEqual((failed["result"], failed["outcome"], "tries" in failed), ("failed", "expected", False))
        self.assertEqual((fixed["result"], fixed["outcome"]), ("right", "fixed"))
        self.assertFalse(os.path.exists(os.path.join(s.out, "640x480x8.try2")))

        with open(os.path.join(s.out, "index.html")) as f:
            page = f.read()
        self.assertIn('<tr id="mode-640x480x16">', page)
        self.assertIn('href="640x480x16.try2/TALVORIN.PNG">try 2: right</a>', page)
        self.assertIn("fixed: update the expectations", page)

        suite = ET.parse(junit_file).getroot().find("testsuite")
        cases = {c.get("name"): c for c in suite.findall("testcase")}
        self.assertEqual((suite.get("failures"), suite.get("errors"), suite.get("skipped")), ("0", "0", "1"))
        self.assertEqual(cases["640x480x8"].find("skipped").get("message"),
                         "expected failed: failed: ended with status 5")
        out = cases["640x480x16"].find("system-out").text
        self.assertIn("try 1: failed (ended with status 6), in 640x480x16\n", out)
        attached = [line[len("[[ATTACHMENT|"):-2] for line in out.split("\n") if line.startswith("[[ATTACHMENT|")]
        # Relative to where the sweep ran, which is where a CI reads them from.
        self.assertEqual(attached, ["report/640x480x16.try2/TALVORIN.PNG"])
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(junit_file), attached[0])))

    def test_failure_that_stays(self):
        s = t.Sweep(self, ["--tool", self.tool("", "640x480x16BS"), "--retry", "2", "640x480x16", "320x200x8"])
        self.assertEqual(s.finish(), 1, s.describe())
        doc = intake.load(s.out).document
        entry, right = doc["modes"]
        self.assertEqual(entry["result"], "failed")
        self.assertEqual([r["folder"] for r in entry["tries"]], ["640x480x16", "640x480x16.try2", "640x480x16.try3"])
        self.assertNotIn("tries", right)
        self.assertIn("[1/2] 640x480x16 window, try 3: failed", s.stderr)


if __name__ == "__main__":
    h.main()
