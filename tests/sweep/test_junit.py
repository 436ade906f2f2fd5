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

KINDS = ["right", "wrong", "mismatch", "refused", "scaled", "flake", "failed", "hung", "crashed", "unjudged"]
# result -> (the case's child element, or None when it passes)
EXPECTED = {"right": None, "wrong": "failure", "mismatch": "failure", "refused": "skipped", "scaled": None,
            "flake": None, "failed": "error", "hung": "error", "crashed": "error", "unjudged": "skipped"}
SDL2 = {"path": "/usr/lib/x86_64-linux-gnu/libSDL2-2.0.so.0.3200.4", "version": "2.32.4"}
# (label, what the environment holds, words of the suite's name)
CONFIGURATIONS = [
    ("an older report", {}, "classic 1.2.15, 1920x1080x24, window manager unknown, on host-0"),
    ("no window manager", {"window_manager": None}, "classic 1.2.15, 1920x1080x24, no window manager, on host-0"),
    ("twm, found by its frames", {"window_manager": {"name": "twm", "pid": 40, "program": "/usr/bin/twm",
                                                     "how": "frame owner"}},
     "classic 1.2.15, 1920x1080x24, twm, on host-0"),
    ("the compatibility library", {"library": 1, "sdl2": SDL2, "window_manager": {"name": "Openbox", "how": "ewmh"}},
     "compatibility 1.2.68 over SDL 2.32.4, 1920x1080x24, Openbox, on host-0"),
    ("another screen", {"depth": 1, "window_manager": {"name": "Openbox", "how": "ewmh"}},
     "classic 1.2.15, 1920x1080x16, Openbox, on host-0"),
    ("weston", {"compositor": {"name": "weston", "version": "14.0.1", "private": True, "socket": "w-1",
                               "path": "xwayland"}, "window_manager": None},
     "classic 1.2.15, 1920x1080x24, weston 14.0.1 through XWayland, on host-0"),
]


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

    def test_configurations_apart(self):
        names, classes = set(), set()
        for label, facts, words in CONFIGURATIONS:
            with self.subTest(label):
                doc = gen.make_report(0, library=facts.get("library", 0), depth=facts.get("depth", 0))
                env = doc["environment"]
                for key in ("window_manager", "compositor"):
                    if key in facts:
                        env[key] = facts[key]
                if "sdl2" in facts:
                    env["sdl"]["sdl2"] = facts["sdl2"]
                suite = self.read(doc).find("testsuite")
                self.assertEqual(suite.get("name"), "talvorin-sweep: " + words)
                names.add(suite.get("name"))
                classes.add(suite.find("testcase").get("classname"))
        # Merged from many jobs, no two configurations share a suite or a case's class.
        self.assertEqual((len(names), len(classes)), (len(CONFIGURATIONS), len(CONFIGURATIONS)))

    def test_environment_as_properties(self):
        doc = gen.make_report(1, library=1)
        env = doc["environment"]
        env["sdl"].update(sdl2=SDL2, video_driver="x11")
        env["adapters"] = [{"slot": "0000:00:02.0", "vendor_id": "0x8086", "device_id": "0x46a6", "subsystem": None,
                            "vendor": "Intel Corporation", "device": "Alder Lake-P GT2", "driver": "i915",
                            "boot_vga": True}]
        env["x_driver"] = {"name": "modesetting", "version": "1.21.1.7", "source": "log"}
        env["window_manager"] = {"name": "twm", "pid": 40, "program": "/usr/bin/twm", "how": "frame owner"}
        env["libraries"] = [{"path": "/tmp/shim.so", "preloaded": True}]
        properties = {p.get("name"): p.get("value") for p in self.read(doc).find("testsuite/properties")}
        for name, value in (("adapter", "Intel Corporation Alder Lake-P GT2 [0x8086:0x46a6] driver i915"),
                            ("x_driver", "modesetting 1.21.1.7"), ("window_manager", "twm (frame owner)"),
                            ("library", "/tmp/shim.so (preloaded)"), ("sdl2", SDL2["path"] + " 2.32.4"),
                            ("video_driver", "x11"), ("sdl_library", "compatibility"), ("host", "host-1"),
                            ("kernel", "Linux 6.1.0-1-amd64 x86_64")):
            self.assertEqual(properties.get(name), value, name)

    def test_pictures_attached(self):
        modes = gen.DEFAULT_MODES[:2]
        doc = gen.make_report(6, results={modes[0]: "right", modes[1]: "wrong"}, modes=modes)
        bundle = gen.write_bundle(self.directory, "bundle", doc)
        folder = os.path.join(self.directory, "bundle")
        for entry in doc["modes"]:
            for key in ("picture", "diff"):
                if key in entry["files"]:
                    os.makedirs(os.path.join(folder, entry["folder"]), exist_ok=True)
                    open(os.path.join(folder, entry["files"][key]), "wb").close()
        command, env = t.module("junit")
        elsewhere = tempfile.mkdtemp(prefix="talvorin-ci-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        # (report given, the directory the command runs in, the attachments of the wrong mode)
        cases = [(folder, self.directory, ["bundle/%s/TALVORIN.PNG" % doc["modes"][1]["folder"],
                                           "bundle/%s/diff.png" % doc["modes"][1]["folder"]]),
                 (folder, elsewhere, [os.path.join(folder, doc["modes"][1]["folder"], name)
                                for name in ("TALVORIN.PNG", "diff.png")]),
                 (bundle, self.directory, [])]
        for source, cwd, attached in cases:
            with self.subTest(source=source, cwd=cwd):
                out = os.path.join(self.directory, "out.xml")
                done = subprocess.run(command + [source, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True, timeout=60, env=env, cwd=cwd)
                self.assertEqual(done.returncode, 0, done.stderr)
                found = ET.parse(out).getroot().find("testsuite").findall("testcase")
                lines = [line for line in found[1].find("system-out").text.split("\n") if "[[ATTACHMENT|" in line]
                self.assertEqual(lines, ["[[ATTACHMENT|%s]]" % path for path in attached])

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
