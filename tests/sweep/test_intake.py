#!/usr/bin/python3
"""Reports from outside, through intake: crafted bundles (modes without their
fields, numbers past any float, nesting past the stack, archives whose headers,
members or report claim gigabytes, half a million modes, links named
report.json, a FIFO) each refused with its one-line reason, within a time and
an address-space limit; control characters escaped wherever outside text is
shown; real reports accepted from a folder, from archives of every tar layout
and as a bare report.json. Once compare and collect read through intake: a
bad --baseline refused before any mode runs, and collect storing the good
bundles beside the bad."""
import gzip
import io
import json
import os
import shutil
import sqlite3
import subprocess
import tarfile
import tempfile
import unittest

import sweeptest as t
import bench_intake as crafted
import bench_matrix as gen
import compare
import intake

# Far above what the refusals need (some 60 MB) and far below what the crafted bundles cost a
# reader that trusts them (2 to 6 GB).
MEMORY = 512 << 20
TIMEOUT = 60

# (crafted bundle, words its reason must hold)
REFUSED = [
    ("mode-without-name.json", "at modes/0: 'mode' is a required property"),
    ("mode-without-result.json", "at modes/0: 'result' is a required property"),
    ("text-for-a-number.json", "at modes/0/seconds: 'fast' is not of type"),
    ("dict-for-a-string.json", "at environment/tool/version: {} is not of type"),
    ("integer-10e400.json", "holds a number of 401 digits"),
    ("float-1e400.json", "holds the number 1e400"),
    ("nested-200000.json", "nests deeper than any report"),
    ("long-name-2GB.tar.gz", "has an archive header of 2147483648 bytes"),
    ("pax-2GB.tar.gz", "has an archive header of 2147483648 bytes"),
    ("members-3M.tar.gz", "holds more than %d members" % intake.MAX_MEMBERS),
    ("report-60MB.tar.gz", "more than the %d MiB a report may have" % (intake.MAX_REPORT >> 20)),
    ("modes-500000.tar.gz", "more than the %d MiB a report may have" % (intake.MAX_REPORT >> 20)),
    ("modes-10001.json", "has 10001 modes, more than the %d" % intake.MAX_MODES),
]


def tar_gz(path, members, format=tarfile.PAX_FORMAT, mode="w:gz"):
    """An archive of (TarInfo, bytes or None) members."""
    with tarfile.open(path, mode, format=format) as tar:
        for info, data in members:
            tar.addfile(info, io.BytesIO(data) if data is not None else None)
    return path


def regular(name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    return info, data


def linked(name, kind, target):
    info = tarfile.TarInfo(name)
    info.type, info.linkname = kind, target
    return info, None


class IntakeTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="talvorin-intake-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def path(self, name):
        return os.path.join(self.directory, name)

    def assert_refused(self, reason, source, words):
        self.assertIn(intake.shown(source), reason)
        self.assertIn(words, reason)
        # One line, and nothing in it that a terminal would act on.
        self.assertTrue(reason.isprintable(), reason)

    def test_crafted_bundles_refused(self):
        for label, words in REFUSED:
            with self.subTest(label):
                path = crafted.make_crafted(self.directory, label)
                outcome, reason, _, _ = crafted.measure(path, "intake", MEMORY, TIMEOUT)
                self.assertEqual(outcome, "refused", reason)
                self.assertTrue(reason.startswith("Unusable: "), reason)
                self.assert_refused(reason[len("Unusable: "):], path, words)
                os.unlink(path)

    def test_unusable_archives_and_files(self):
        report = json.dumps(gen.make_report(5)).encode()
        fifo = self.path("fifo")
        os.mkdir(fifo)
        os.mkfifo(os.path.join(fifo, "report.json"))
        huge = self.path("huge.json")
        with open(huge, "wb") as f:
            f.truncate(intake.MAX_REPORT + 1)
        bomb = self.path("bomb.tar.gz")
        crafted.write_gzip(bomb, [(crafted.header("sweep/big.png", 200 << 20), 1), (bytes(1 << 20), 200),
                                  (crafted._report_member(gen.make_report(5)) + crafted.END, 1)])
        truncated = self.path("truncated.tar.gz")
        with open(tar_gz(self.path("whole.tar.gz"), [regular("s/report.json", report)]), "rb") as f:
            whole = f.read()
        with open(truncated, "wb") as f:
            f.write(whole[:len(whole) // 2])
        garbage = self.path("garbage.tar.gz")
        with open(garbage, "wb") as f:
            f.write(gzip.compress(os.urandom(4096)))
        future = dict(gen.make_report(5), format={"name": intake.FORMAT, "version": 2})
        cases = [  # (label, source, words of the reason)
            ("no report.json", tar_gz(self.path("notes.tar.gz"), [regular("x/notes.txt", b"hi")]),
             "holds no report.json"),
            ("report.json two folders down", tar_gz(self.path("deep.tar.gz"), [regular("a/b/report.json", report)]),
             "holds no report.json"),
            # Links are never followed: the file they name is not read.
            ("report.json a symbolic link", tar_gz(self.path("symlink.tar.gz"), [
                linked("s/report.json", tarfile.SYMTYPE, "/etc/passwd")]), "holds no report.json"),
            ("report.json a hard link", tar_gz(self.path("hardlink.tar.gz"), [
                regular("s/other.json", report), linked("s/report.json", tarfile.LNKTYPE, "s/other.json")]),
             "holds no report.json"),
            ("cut in the middle", truncated, "cannot read the archive"),
            ("gzip of no tar", garbage, "is not a tar archive"),
            ("unpacking to 200 MB from 200 kB", bomb, "unpacks to more than"),
            ("a FIFO for report.json", fifo, "is not a regular file"),
            ("a report.json past the size", huge, "larger than the %d MiB" % (intake.MAX_REPORT >> 20)),
            ("not JSON", crafted.report_file(self.path("text.json"), "{not json"), "is not JSON"),
            ("a list", crafted.report_file(self.path("list.json"), "[]"), "is not a sweep report"),
            ("a later format", crafted.report_file(self.path("future.json"), json.dumps(future)),
             "is a report of format talvorin-sweep-report 2"),
            ("nothing there", self.path("missing.tar.gz"), "neither a report folder"),
            ("a name that retitles the terminal", tar_gz(self.path("\x1b]0;owned\x07\x9b2J.tar.gz"), [
                regular("x/notes.txt", b"hi")]), "\\x1b]0;owned\\x07\\x9b2J.tar.gz holds no report.json"),
        ]
        for label, source, words in cases:
            with self.subTest(label):
                with self.assertRaises(intake.Unusable) as caught:
                    intake.load(source)
                self.assert_refused(str(caught.exception), source, words)

    def test_good_reports(self):
        doc = gen.make_report(6, waited=True)
        folder = gen.write_bundle(self.directory, "sweep", doc, archive=False)
        data = json.dumps(doc).encode()
        long_top = "a-sweep-with-a-name-longer-than-the-hundred-bytes-of-a-tar-header-" * 2
        padding = [regular("%s/1024x768x8/TALVORIN.PNG" % long_top, os.urandom(100000))]
        members = padding + [regular(long_top + "/report.json", data)]
        sources = [  # (label, source, the member read)
            ("a folder", folder, None),
            ("a bare report.json", os.path.join(folder, "report.json"), None),
            ("the sweep's own archive", gen.write_bundle(self.directory, "packed", doc), "packed/report.json"),
            ("pax names", tar_gz(self.path("pax.tar.gz"), members), long_top + "/report.json"),
            ("GNU long names", tar_gz(self.path("gnu.tar.gz"), members, tarfile.GNU_FORMAT),
             long_top + "/report.json"),
            ("a ustar prefix", tar_gz(self.path("ustar.tar.gz"), [regular("p" * 120 + "/report.json", data)],
                                      tarfile.USTAR_FORMAT), "p" * 120 + "/report.json"),
            ("uncompressed", tar_gz(self.path("plain.tar"), [regular("report.json", data)], mode="w"),
             "report.json"),
        ]
        by_hand = self.path("by-hand.tar.gz")
        subprocess.run(["tar", "czf", by_hand, "./sweep"], cwd=self.directory, check=True, timeout=60)
        sources.append(("tar's own ./ names", by_hand, "sweep/report.json"))
        for label, source, member in sources:
            with self.subTest(label):
                got = intake.load(source)
                self.assertEqual(got.document, json.loads(data))
                self.assertEqual((got.where, got.member), (source, member))

    @unittest.skipUnless(t.h.BIN, "TALVORIN_BIN names no built tool")
    def test_real_sweep(self):
        # Full screen the private screen's own size: shown as drawn by either SDL 1.2.
        s = t.Sweep(self, ["--waited", "640x480x16", "640x480x8:LFB"])
        self.assertIn(s.finish(), (0, 3), s.describe())
        for source in (s.out, s.out + ".tar.gz", os.path.join(s.out, "report.json")):
            with self.subTest(os.path.basename(source)):
                got = intake.load(source).document
                self.assertEqual([m["mode"] for m in got["modes"]], ["640x480x16", "640x480x8:LFB"])

    def test_shown(self):
        cases = [  # (text from outside, as shown)
            ("\x1b]0;owned\x07", "\\x1b]0;owned\\x07"),
            ("line\rover", "line\\x0dover"),
            ("two\nlines\tand a tab", "two\\x0alines\\x09and a tab"),
            ("C1 \x9b2J and DEL \x7f", "C1 \\x9b2J and DEL \\x7f"),
            ("right-to-left \u202eexe.txt", "right-to-left \\u202eexe.txt"),
            ("a byte not UTF-8 \udcff", "a byte not UTF-8 \\xff"),
            ("Grüße, 日本, ✓ and a \\ kept", "Grüße, 日本, ✓ and a \\ kept"),
            (42, "42"),
        ]
        for text, expected in cases:
            with self.subTest(repr(text)):
                self.assertEqual(intake.shown(text), expected)
                # Shown twice is shown once: a message built from shown parts may be shown again.
                self.assertEqual(intake.shown(intake.shown(text)), expected)


def _changed(change, **report):
    doc = gen.make_report(12, **report)
    change(doc)
    return doc


def _set(path, value):
    """A change that sets the member at `path` (keys and indexes) to `value`."""
    def change(doc):
        node = doc
        for key in path[:-1]:
            node = node[key]
        node[path[-1]] = value
    return change


def _drop(path):
    def change(doc):
        node = doc
        for key in path[:-1]:
            node = node[key]
        del node[path[-1]]
    return change


STACK = gen.make_stack(0, "/tmp/libfault.so")
# (label, report) for the two engines to judge alike: each a place where the compiled schema's
# draft 7 terms say what the 2020-12 schema does in other words, good and bad.
JUDGED = [
    ("a plain report", gen.make_report(12)),
    ("waited runs", gen.make_report(12, waited=True)),
    ("the stack's facts", gen.make_report(12, stack=STACK)),
    ("a rerun", gen.make_report(12, rerun_of=gen.make_report(3))),
    ("an older report without scaled", _changed(_drop(["totals", "scaled"]))),
    # unevaluatedProperties over a $ref: what the run allows, the mode allows too, and no more.
    ("a mode with a run's key", _changed(_set(["modes", 0, "signal"], 11))),
    ("a mode with a key of neither", _changed(_set(["modes", 0, "colour"], "red"))),
    ("a waited run with a mode's key", _changed(_set(["modes", 0, "waited", "folder"], "x"), waited=True)),
    ("a waited run with a run's key", _changed(_set(["modes", 0, "waited", "signal"], None), waited=True)),
    # Beside a $ref, what draft 7 would ignore.
    ("a mode without its folder", _changed(_drop(["modes", 0, "folder"]))),
    ("a mode without its result", _changed(_drop(["modes", 0, "result"]))),
    ("a waited run without its files", _changed(_drop(["modes", 0, "waited", "files"]), waited=True)),
    # A "not" said as a pattern.
    ("a folder .", _changed(_set(["modes", 0, "folder"], "."))),
    ("a folder ..", _changed(_set(["modes", 0, "folder"], ".."))),
    ("a folder ...", _changed(_set(["modes", 0, "folder"], "..."))),
    ("a folder ..x", _changed(_set(["modes", 0, "folder"], "..x"))),
    ("a folder of a number", _changed(_set(["modes", 0, "folder"], 7))),
    ("a file at the root", _changed(_set(["modes", 0, "files", "log"], "/etc/passwd"))),
    ("a file climbing out", _changed(_set(["modes", 0, "files", "log"], "a/../../b"))),
    ("a file ending in ..", _changed(_set(["modes", 0, "files", "log"], "a/.."))),
    ("a file named ..log", _changed(_set(["modes", 0, "files", "log"], "a/..log"))),
    ("a file with a newline before ..", _changed(_set(["modes", 0, "files", "log"], "a\n/../b"))),
    ("a file of a number", _changed(_set(["modes", 0, "files", "log"], 7))),
    # A oneOf of distinct types said as anyOf.
    ("granted null", _changed(_set(["modes", 0, "granted"], None))),
    ("granted empty", _changed(_set(["modes", 0, "granted"], {}))),
    ("granted a string", _changed(_set(["modes", 0, "granted"], "640x480x8"))),
    ("no X server", _changed(_set(["environment", "x_server"], None))),
    ("an X server of a list", _changed(_set(["environment", "x_server"], []))),
    ("no screen", _changed(_set(["environment", "display", "screen"], None))),
    ("a screen without a depth", _changed(_drop(["environment", "display", "screen", "depth"]))),
    ("rerun_of null", _changed(_set(["rerun_of"], None))),
    ("rerun_of with more", _changed(_set(["rerun_of"], {"started": "2026-01-01T00:00:00Z", "host": "a", "x": 1}))),
    ("an adapter without its driver", _changed(lambda d: d["environment"].update(
        adapters=[{k: v for k, v in STACK["adapters"][0].items() if k != "driver"}]))),
    ("a library with more", _changed(lambda d: d["environment"].update(
        libraries=[{"path": "/x.so", "preloaded": False, "size": 1}]))),
    ("sdl2 null", _changed(lambda d: d["environment"]["sdl"].update(sdl2=None))),
    # Numbers as the two drafts count them.
    ("a status of 3.0", _changed(_set(["modes", 0, "status"], 3.0))),
    ("a status of 3.5", _changed(_set(["modes", 0, "status"], 3.5))),
    ("a status of true", _changed(_set(["modes", 0, "status"], True))),
    ("a depth of true", _changed(_set(["environment", "display", "screen", "depth"], True))),
    # Formats: a date the pattern allows and no calendar has.
    ("the 45th of the 13th month", _changed(_set(["started"], "2026-13-45T99:00:00+00:00"))),
    ("a start without its offset", _changed(_set(["started"], "2026-12-25T10:00:00"))),
    ("a reason of two lines", _changed(_set(["modes", 0, "reason"], "one\ntwo"))),
    ("a reason ending in a newline", _changed(_set(["modes", 0, "reason"], "one\n"))),
    ("an unknown result", _changed(_set(["modes", 0, "result"], "pass"))),
    ("a key at the top", _changed(_set(["extra"], 1))),
    ("a files key in capitals", _changed(_set(["modes", 0, "files", "LOG"], "a"))),
]
STRICTER = {"a reason ending in a newline"}


@unittest.skipIf(intake.fastjsonschema is None, "python3-fastjsonschema is not installed")
class EnginesTest(unittest.TestCase):
    def test_engines_agree(self):
        self.assertIsNotNone(intake.fast_validator(), "the schema no longer translates to draft 7")
        full = intake.validator()
        verdicts = set()
        for label, doc in JUDGED:
            with self.subTest(label):
                valid = next(full.iter_errors(doc), None) is None
                # Where the compiled engine is stricter (its "$" is the end of the text, not before a
                # last newline), jsonschema has the last word: slower, never another verdict.
                self.assertEqual(intake.fits_fast(doc), valid and label not in STRICTER)
                try:
                    intake.check(intake.Report(doc, label, None))
                    checked = True
                except intake.Unusable:
                    checked = False
                self.assertEqual(checked, valid)
                verdicts.add(valid)
        self.assertEqual(verdicts, {True, False}, "the table holds good and bad reports")

    def test_keywords_draft_7_lacks(self):
        # A keyword that the compiled engine would pass over unchecked must stop the translation.
        base = {"$defs": {"run": {"type": "object", "properties": {"a": {}}, "oneOf": [{"required": ["a"]}]}}}
        cases = [
            ("prefixItems", {"type": "array", "prefixItems": [{"type": "string"}]}),
            ("dependentRequired", {"type": "object", "dependentRequired": {"a": ["b"]}}),
            ("$dynamicRef", {"$dynamicRef": "#node"}),
            ("items beside prefixItems", {"items": [{"type": "string"}]}),
            ("unevaluatedProperties true", {"unevaluatedProperties": {"type": "string"}}),
            ("unevaluatedProperties over a oneOf", {"$ref": "#/$defs/run", "unevaluatedProperties": False}),
            ("a reference outside", {"$ref": "other.json#/x"}),
        ]
        for label, schema in cases:
            with self.subTest(label):
                with self.assertRaises(intake.Untranslatable):
                    intake.draft7(dict(base, properties={"x": schema}))


WIRED = compare.ReportError is intake.Unusable


@unittest.skipUnless(WIRED, "compare and collect do not read through intake yet")
class WiringTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="talvorin-intake-wiring-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    @unittest.skipUnless(t.h.BIN, "TALVORIN_BIN names no built tool")
    def test_bad_baseline_refused_before_any_run(self):
        for label in ("mode-without-result.json", "text-for-a-number.json"):
            with self.subTest(label):
                path = crafted.make_crafted(self.directory, label)
                for option in ("--baseline", "--rerun"):
                    s = t.Sweep(self, ["--tool", t.h.BIN, option, path] + ([] if option == "--rerun"
                                                                           else ["640x480x8"]))
                    self.assertEqual(s.finish(), 2, s.describe())
                    lines = s.stderr.splitlines()
                    self.assertEqual(len(lines), 1, s.describe())
                    self.assertIn("%s: %s does not fit the report's schema" % (option, path), lines[0])
                    self.assertFalse(os.path.exists(s.out))

    def test_collect_skips_the_bad_and_stores_the_rest(self):
        good = gen.write_bundle(self.directory, "good", gen.make_report(10))
        bad = [crafted.make_crafted(self.directory, label) for label in
               ("dict-for-a-string.json", "integer-10e400.json", "nested-200000.json", "report-60MB.tar.gz")]
        escaped = os.path.join(self.directory, "\x1b]0;owned\x07.json")
        os.rename(crafted.make_crafted(self.directory, "float-1e400.json"), escaped)
        db = os.path.join(self.directory, "bundles.db")
        command, env = t.module("collect")
        done = subprocess.run(command + ["--db", db] + bad + [escaped, good], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env, timeout=120)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertNotIn("\x1b", done.stderr)
        for path in bad + [escaped]:
            with self.subTest(os.path.basename(path)):
                named = [line for line in done.stderr.splitlines() if intake.shown(path) + ": not stored" in line]
                self.assertEqual(len(named), 1, done.stderr)
        with sqlite3.connect(db) as con:
            self.assertEqual(con.execute("SELECT source FROM bundles").fetchall(), [(good,)])

    def test_compare_shows_outside_text_escaped(self):
        old = gen.make_report(3)
        old["environment"]["host"] = "\x1b]0;owned\x07"
        lines = compare.describe(compare.compare(old, gen.make_report(3)))
        self.assertIn("\\x1b]0;owned\\x07", lines[0])
        self.assertTrue(all(line.isprintable() for line in lines), lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
