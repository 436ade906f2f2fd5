#!/usr/bin/python3
"""Two sweeps side by side: planted regressions, fixes and other changes are
sorted right from a folder, an archive, a report.json and a parsed document;
figures that moved past the share are listed (not those the clock cannot
resolve); the command exits 1 on a regression and names it; --rerun's modes."""
import copy
import io
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

import sweeptest as t
import bench_matrix as gen
from talvorin_sweep import compare, intake

try:
    import jsonschema
except ImportError:
    jsonschema = None

MODES = gen.DEFAULT_MODES[:13]
# (mode, old result, new result, where the comparison must put it)
PLANTED = [
    (MODES[0], "right", "right", None),
    (MODES[1], "right", "wrong", "regressions"),
    (MODES[2], "refused", "crashed", "regressions"),
    (MODES[3], "unjudged", "hung", "regressions"),
    (MODES[4], "hung", "right", "fixes"),
    (MODES[5], "mismatch", "refused", "fixes"),
    (MODES[6], "wrong", "crashed", "changed"),
    (MODES[7], "right", "unjudged", "changed"),
    (MODES[8], "wrong", "wrong", None),
    (MODES[9], "right", "refused", "changed"),
    # Scaled is right on a screen that kept its resolution: a change from right, no failure.
    (MODES[10], "right", "scaled", "changed"),
    (MODES[11], "scaled", "crashed", "regressions"),
    (MODES[12], "wrong", "scaled", "fixes"),
]


def pair():
    old = gen.make_report(3, results={m: o for m, o, _, _ in PLANTED}, modes=MODES, waited=True)
    new = gen.make_report(3, results={m: n for m, _, n, _ in PLANTED}, modes=MODES, waited=True)
    return old, new


def set_fps(entry, value, ticks=1000):
    entry["fps"] = {"value": value, "ticks": ticks, "below_resolution": ticks < 10}


class CompareTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="talvorin-compare-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def test_planted_changes_from_every_kind_of_source(self):
        old, new = pair()
        folder = gen.write_bundle(self.directory, "old", old, archive=False)
        archive = gen.write_bundle(self.directory, "old-packed", old)
        sources = [("folder", folder), ("archive", archive), ("report.json", os.path.join(folder, "report.json")),
                   ("document", old)]
        for label, source in sources:
            with self.subTest(label):
                result = compare.compare(source, new, share=10.0)
                for key in ("regressions", "fixes", "changed"):
                    expected = sorted(m for m, _, _, where in PLANTED if where == key)
                    # Waited runs carry the same results here, so each mode is listed twice.
                    got = [(c["mode"], c.get("run", "first")) for c in result[key]]
                    self.assertEqual(sorted(got), sorted((m, r) for m in expected for r in ("first", "waited")), key)
                regression = next(c for c in result["regressions"] if c["mode"] == MODES[1])
                self.assertEqual((regression["old"], regression["new"]), ("right", "wrong"))
                self.assertIn("pixels differ", regression["new_reason"])
                self.assertEqual(result["new"], [])
                self.assertEqual(result["gone"], [])

    def test_new_and_gone_modes(self):
        old, new = pair()
        new["modes"] = new["modes"][1:] + [dict(new["modes"][0], mode="1024x768x16:LFB", folder="1024x768x16_LFB")]
        result = compare.compare(old, new)
        self.assertEqual(result["new"], [{"mode": "1024x768x16:LFB", "result": "right"}])
        self.assertEqual(result["gone"], [{"mode": MODES[0], "result": "right"}])

    def test_moved_figures(self):
        old, _ = pair()
        # (what the new run says, its result, whether its fps and seconds are listed as moved)
        cases = [
            ("half the frames", (50.0, 2000), "right", True),
            ("within the share", (95.0, 1053), "right", False),
            ("no figure now", (None, None), "right", False),
            ("below the clock's resolution now", (10000.0, 9), "right", False),
            # The regression says it all; figures of a run that went otherwise are no news.
            ("half the frames and then a crash", (50.0, 2000), "crashed", False),
        ]
        for label, (value, ticks), result, listed in cases:
            with self.subTest(label):
                before, after = copy.deepcopy(old), copy.deepcopy(old)
                set_fps(before["modes"][0], 100.0)
                after["modes"][0]["fps"] = {"value": value, "ticks": ticks,
                                            "below_resolution": ticks is not None and ticks < 10}
                after["modes"][0]["result"] = result
                after["modes"][0]["seconds"] = 3 * before["modes"][0]["seconds"]
                moved = [m for m in compare.compare(before, after, share=0.1)["moved"]
                         if m["mode"] == MODES[0] and m["run"] == "first"]
                self.assertEqual(sorted(m["figure"] for m in moved), ["fps", "seconds"] if listed
                                 else ["seconds"] if result == "right" else [], moved)
                moved = [m for m in moved if m["figure"] == "fps"]
                if listed:
                    self.assertEqual((moved[0]["old"], moved[0]["new"], moved[0]["share"]), (100.0, 50.0, -0.5))

    def test_clean_rerun_is_no_move(self):
        """A clean rerun against its own baseline: single runs' figures moved by 29 to 30 %, and
        the default share lay below that noise."""
        modes = gen.DEFAULT_MODES[:12]
        old = gen.make_report(7, results={m: "right" for m in modes}, modes=modes)
        new = copy.deepcopy(old)
        for n, (before, after) in enumerate(zip(old["modes"], new["modes"])):
            set_fps(before, 100.0)
            set_fps(after, 130.0 if n % 2 else 70.5)
        self.assertEqual(compare.compare(old, new)["moved"], [])
        # Asked for, a smaller share still lists them.
        self.assertEqual(len([m for m in compare.compare(old, new, share=0.1)["moved"] if m["figure"] == "fps"]), 12)

    def test_moves_against_the_measured_spread(self):
        modes = gen.DEFAULT_MODES[:1]
        base = gen.make_report(8, results={modes[0]: "right"}, modes=modes)

        def repeated(values):
            doc = copy.deepcopy(base)
            entry = doc["modes"][0]
            entry["repeats"] = []
            for n, value in enumerate(values):
                run = copy.deepcopy(entry)
                set_fps(run, value)
                entry["repeats"].append(dict(run, folder="%s.rep%d" % (entry["folder"], n + 1)))
            set_fps(entry, sorted(values)[(len(values) - 1) // 2])
            entry["spread"] = {"fps": {"low": min(values), "high": max(values)}}
            return doc

        # (old repetitions, new repetitions, --share, whether fps is listed)
        cases = [
            ("inside the old spread, past --share", [80, 100, 125], [120, 121, 122], 0.1, False),
            ("inside the new spread", [100, 101, 102], [60, 140, 150], 0.1, False),
            ("apart, past both spreads", [98, 100, 102], [148, 150, 152], None, True),
            ("apart, but within a share the spreads set", [60, 100, 140], [145, 150, 190], None, False),
        ]
        for label, before, after, share, listed in cases:
            with self.subTest(label):
                result = compare.compare(repeated(before), repeated(after), share=share)
                self.assertEqual([m["figure"] for m in result["moved"] if m["figure"] == "fps"],
                                 ["fps"] if listed else [], result["moved"])
        # One report of single runs: the default share stands for it.
        single = copy.deepcopy(base)
        set_fps(single["modes"][0], 150)
        self.assertEqual([m["limit"] for m in compare.compare(repeated([98, 100, 102]), single)["moved"]
                          if m["figure"] == "fps"], [compare.DEFAULT_SHARE])

    def test_side_by_side_figures_are_not_set_beside_single_runs(self):
        old, _ = pair()
        new = copy.deepcopy(old)
        set_fps(old["modes"][0], 100.0)
        set_fps(new["modes"][0], 10.0)
        for jobs, listed in ((1, True), (8, False)):
            with self.subTest(jobs=jobs):
                new["options"]["jobs"] = jobs
                result = compare.compare(old, new)
                self.assertEqual(bool(result["moved"]), listed)
                self.assertEqual(result["figures_apart"] is None, listed)
                if not listed:
                    self.assertIn("8 modes side by side", compare.describe(result)[-2])

    def test_expected_results_are_no_regression(self):
        modes = gen.DEFAULT_MODES[:3]
        old = gen.make_report(9, results={m: "right" for m in modes}, modes=modes)
        new = gen.make_report(9, results={modes[0]: "wrong", modes[1]: "wrong", modes[2]: "right"}, modes=modes)
        old["modes"][2]["result"] = "crashed"
        old["modes"][2]["expected"], old["modes"][2]["outcome"] = "crashed", "expected"
        # The first is known to go wrong now; the second is not.
        new["modes"][0]["expected"], new["modes"][0]["outcome"] = "wrong", "expected"
        result = compare.compare(old, new)
        self.assertEqual([c["mode"] for c in result["regressions"]], [modes[1]])
        self.assertEqual([c["mode"] for c in result["fixes"]], [modes[2]])
        self.assertEqual([c["mode"] for c in result["changed"]], [modes[0]])

    def test_rerun_modes(self):
        old, new = pair()
        self.assertEqual([m.name for m in compare.rerun_modes(old)],
                         [m for m, o, _, _ in PLANTED if o not in ("right", "refused", "scaled")])
        # A waited run that went wrong brings its mode back too.
        new["modes"][0]["waited"]["result"] = "wrong"
        self.assertIn(MODES[0], [m.name for m in compare.rerun_modes(new)])

    @unittest.skipIf(jsonschema is None, "python3-jsonschema is not installed")
    def test_comparison_fits_the_report(self):
        validator = jsonschema.Draft202012Validator(intake.schema())
        old, new = pair()
        new["comparison"] = compare.compare(old, new, baseline_path="old.tar.gz")
        self.assertEqual([e.message for e in validator.iter_errors(new)], [])

    def test_command(self):
        old, new = pair()
        old_path = gen.write_bundle(self.directory, "old", old)
        new_path = gen.write_bundle(self.directory, "new", new)
        same = gen.write_bundle(self.directory, "same", old)
        broken = os.path.join(self.directory, "broken.tar.gz")
        with tarfile.open(broken, "w:gz") as tar:
            info = tarfile.TarInfo("x/notes.txt")
            info.size = 2
            tar.addfile(info, io.BytesIO(b"hi"))
        newer = copy.deepcopy(old)
        newer["format"]["version"] = 2
        future = gen.write_bundle(self.directory, "future", newer, archive=False)
        # (arguments, exit status, words the output must hold)
        cases = [
            ([old_path, new_path], 1, "regression %s: right -> wrong" % MODES[1]),
            ([old_path, same], 0, "0 regressions"),
            ([old_path, broken], 2, "holds no report.json"),
            ([future, new_path], 2, "format"),
            ([old_path, os.path.join(self.directory, "nothing")], 2, "neither"),
            (["--share", "-1", old_path, new_path], 2, "share"),
        ]
        for args, status, words in cases:
            with self.subTest(args=args[-2:]):
                command, env = t.module("compare")
                done = subprocess.run(command + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                      timeout=60, env=env)
                self.assertEqual(done.returncode, status, done.stdout)
                self.assertIn(words, done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
