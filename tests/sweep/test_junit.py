#!/usr/bin/python3
"""JUnit XML read back by a parser: one case per mode in sweep order, each
result as the outcome CI shows, the suite's counts, a waited run that went
wrong failing its mode, and console text XML cannot hold made safe."""
import os
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import sweeptest as t
import bench_matrix as gen
from talvorin_sweep import compare, junit

KINDS = ["right", "wrong", "mismatch", "refused", "scaled", "failed", "hung", "crashed", "unjudged"]
# result -> (the case's child element, or None when it passes)
EXPECTED = {"right": None, "wrong": "failure", "mismatch": "failure", "refused": "skipped", "scaled": None,
            "failed": "error", "hung": "error", "crashed": "error", "unjudged": "skipped"}


def outcome(case):
    found = [child.tag for child in case if child.tag in ("failure", "error", "skipped")]
    assert len(found) <= 1, found
    return found[0] if found else None


class JunitTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="talvorin-junit-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def read(self, doc):
        path = os.path.join(self.directory, "sweep.xml")
        junit.write(compare.load(doc), path)
        return ET.parse(path).getroot()

    def test_every_result(self):
        modes = gen.DEFAULT_MODES[:len(KINDS)]
        doc = gen.make_report(2, results=dict(zip(modes, KINDS)), modes=modes)
        root = self.read(doc)
        suite = root.find("testsuite")
        cases = suite.findall("testcase")
        self.assertEqual([c.get("name") for c in cases], modes)
        for case, kind in zip(cases, KINDS):
            with self.subTest(kind):
                self.assertEqual(outcome(case), EXPECTED[kind])
                entry = next(e for e in doc["modes"] if e["mode"] == case.get("name"))
                self.assertAlmostEqual(float(case.get("time")), entry["seconds"], places=3)
                if EXPECTED[kind]:
                    self.assertIn(kind, case.find(EXPECTED[kind]).get("message"))
                self.assertIn(entry["files"]["log"], case.find("system-out").text)
                # A scaled mode passes, and says how it was shown.
                self.assertEqual([p.get("value") for p in case.iter("property") if p.get("name") == "scaled"],
                                 [entry["reason"]] if kind == "scaled" else [])
        counts = {tag: sum(1 for k in KINDS if EXPECTED[k] == tag) for tag in ("failure", "error", "skipped")}
        for element in (root, suite):
            self.assertEqual(int(element.get("tests")), len(KINDS))
            self.assertEqual(int(element.get("failures")), counts["failure"])
            self.assertEqual(int(element.get("errors")), counts["error"])
        self.assertEqual(int(suite.get("skipped")), counts["skipped"])
        properties = {p.get("name"): p.get("value") for p in suite.iter("property")}
        self.assertEqual(properties["sdl"], "%s %s" % (doc["environment"]["sdl"]["path"],
                                                       doc["environment"]["sdl"]["version"]))

    def test_waited_run_fails_its_mode(self):
        modes = gen.DEFAULT_MODES[:2]
        doc = gen.make_report(4, results={m: "right" for m in modes}, modes=modes, waited=True)
        doc["modes"][1]["waited"] = gen.make_run("hung", modes[1], doc["modes"][1]["folder"] + "/waited")
        cases = self.read(doc).find("testsuite").findall("testcase")
        self.assertEqual([outcome(c) for c in cases], [None, "error"])
        self.assertIn("waited run: hung", cases[1].find("error").get("message"))

    def test_text_xml_cannot_hold(self):
        modes = gen.DEFAULT_MODES[:1]
        doc = gen.make_report(5, results={modes[0]: "wrong"}, modes=modes)
        doc["modes"][0]["reason"] = "console said \x1b[1m<b>&\x00\x07</b>"
        case = self.read(doc).find("testsuite").find("testcase")
        self.assertEqual(case.find("failure").get("message"), "wrong: console said \ufffd[1m<b>&\ufffd\ufffd</b>")

    def test_command_on_a_bundle(self):
        doc = gen.make_report(6)
        bundle = gen.write_bundle(self.directory, "bundle", doc)
        out = os.path.join(self.directory, "out.xml")
        command, env = t.module("junit")
        done = subprocess.run(command + [bundle, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=60, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(ET.parse(out).getroot().find("testsuite").findall("testcase")), len(doc["modes"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
