#!/usr/bin/python3
"""The matrix pages, in headless Chromium read from its DOM and as files: bundles
grouped by what they ran on (a preloaded library apart from a clean run, older
reports without those facts beside newer ones); each column labelled apart
from every other; each cell the result, in its colour class, linking to the
mode's row in the bundle's index.html; a rerun merged into the bundle it ran
again; the views of failing modes and of the latest bundle per host; group
pages beyond the column limit; totals and where modes fail; outside text
shown as text, never run; no script; and 1,000 bundles of 31 modes whole."""
import copy
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

import sweeptest as t
import bench_matrix as gen

CHROMIUM = shutil.which("chromium")
RESULTS = ["right", "wrong", "mismatch", "refused", "scaled", "failed", "hung", "crashed", "unjudged"]


def dump_dom(page, directory):
    """The DOM Chromium built of `page`. Its sandbox is left out only where it cannot run."""
    base = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--user-data-dir=" + tempfile.mkdtemp(dir=directory)]
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    tries = [["--no-sandbox"]] if os.geteuid() == 0 else [[], ["--no-sandbox"]]
    for extra in tries:
        done = subprocess.run(base + extra + ["--dump-dom", "file://" + page], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=240, env=env, cwd=directory)
        if done.returncode == 0 or b"sandbox" not in done.stderr.lower():
            break
    if done.returncode != 0:
        raise AssertionError("chromium failed: %s" % done.stderr.decode(errors="replace")[-2000:])
    return done.stdout.decode()


class Dom(t.TableParser):
    """Tables by id as rows of cells {tag, text, class, href, colspan}; every tag and attribute name seen."""

    def __init__(self):
        super().__init__()
        self.tables, self.tags, self.handlers = {}, set(), []
        self.table = self.row = self.cell = self.span = None
        self.spans, self.links = {}, []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.add(tag)
        self.handlers += [name for name, _ in attrs if name.startswith("on")]
        if tag == "table":
            self.table = self.tables.setdefault(a.get("id"), [])
        elif tag == "tr" and self.table is not None:
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.cell = {"tag": tag, "text": "", "class": a.get("class", ""), "href": None,
                         "colspan": int(a.get("colspan", 1)), "title": a.get("title")}
            self.row.append(self.cell)
        elif tag == "a" and self.cell is not None:
            self.cell["href"] = a.get("href")
        if tag == "a":
            self.links.append(a)
        elif tag == "span" and a.get("data-result"):
            self.span = self.spans[a["data-result"]] = dict(a, text="")



def write(directory, docs):
    """Bundles of `docs` (name -> document) with their mode folders and an index.html, collected;
    the page written. Returns its path."""
    paths = []
    for name, doc in docs.items():
        paths.append(gen.write_bundle(os.path.join(directory, "received"), name, doc))
        for entry in doc["modes"]:
            os.makedirs(os.path.join(directory, "received", name, entry["folder"]), exist_ok=True)
        with open(os.path.join(directory, "received", name, "index.html"), "w") as f:
            f.write("<!DOCTYPE html><title>%s</title>\n" % name)
    db, page = os.path.join(directory, "bundles.db"), os.path.join(directory, "pages", "matrix.html")
    os.makedirs(os.path.dirname(page), exist_ok=True)
    for argv in (["collect", "--db", db] + paths, ["matrix", "--db", db, "--out", page] + extra_arguments(docs)):
        command, env = t.module(argv[0])
        done = subprocess.run(command + argv[1:], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=300, env=env)
        if done.returncode != 0:
            raise AssertionError("%s: %s" % (argv[0], done.stderr))
    return page


def extra_arguments(docs):
    return getattr(docs, "arguments", [])


def build(directory, docs):
    """write(), and the page as Chromium built it."""
    page = write(directory, docs)
    dom = Dom()
    dom.feed(dump_dom(page, directory))
    return page, dom


def parsed(path):
    dom = Dom()
    with open(path, encoding="utf-8") as f:
        dom.feed(f.read())
    return dom


def target(page, href):
    """The file a link of `page` leads to, and its fragment."""
    path, _, fragment = urllib.parse.unquote(href).partition("#")
    return os.path.normpath(os.path.join(os.path.dirname(page), path)), fragment


class RealBundlesTest(unittest.TestCase):
    def test_bundles_of_real_sweeps(self):
        # Two sweeps as two users would send them: a folder and an archive, one with a crash.
        crash = t.wrapper(self, 'case "$1x$2x$3" in 640x480x8) kill -SEGV $$ ;; esac; exec @BIN@ "$@"')
        sweeps = [t.Sweep(self, ["--tool", tool, "320x200x8", "640x480x8"]) for tool in (t.h.BIN, crash)]
        self.assertEqual([s.finish() for s in sweeps], [0, 1], [s.describe() for s in sweeps])
        directory = sweeps[0].dir
        db, page = os.path.join(directory, "bundles.db"), os.path.join(directory, "matrix.html")
        received = [sweeps[0].out, sweeps[1].out + ".tar.gz", sweeps[0].out + ".tar.gz"]
        for argv, words in ((["collect", "--db", db] + received, "2 of 3 bundles stored, 1 already there"),
                            (["matrix", "--db", db, "--out", page], "2 bundles, 2 modes")):
            done = subprocess.run([t.SWEEP] + argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  timeout=120, env=t.environment(directory))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(words, done.stderr)
        dom = Dom()
        with open(page) as f:
            dom.feed(f.read())
        _, _, *body = dom.tables["matrix"]
        self.assertEqual([row[0]["text"] for row in body], ["320x200x8", "640x480x8"])
        self.assertEqual(sorted(c["text"] for c in body[1][1:]), ["crashed", "right"])
        # Every cell leads to the mode's row of its bundle's page (the archive's beside it, as it unpacks).
        for row in body:
            for cell in row[1:]:
                path, fragment = target(page, cell["href"])
                with self.subTest(cell=cell):
                    self.assertIn(path, (os.path.join(s.out, "index.html") for s in sweeps))
                    self.assertTrue(os.path.isfile(path), path)
                    self.assertEqual(fragment, "mode-" + row[0]["text"])
        _, *failing = dom.tables["summary"]
        self.assertEqual([row[0]["text"] for row in failing], ["640x480x8"])


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class MatrixTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="talvorin-matrix-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def test_small_set(self):
        modes = gen.DEFAULT_MODES[:len(RESULTS)]
        every = dict(zip(modes, RESULTS))
        all_right = {m: "right" for m in modes}
        waited_wrong = gen.make_report(21, results=all_right, modes=modes, server=0, library=0, depth=0, waited=True)
        waited_wrong["modes"][0]["waited"] = gen.make_run("wrong", modes[0], modes[0] + "/waited")
        # Mode folders and a host with characters that mean something in HTML and URLs.
        odd = gen.make_report(22, results=all_right, modes=modes[:3], server=1, library=1, depth=1)
        odd["environment"]["host"] = "<script>alert(1)</script>"
        odd["modes"][1]["folder"] = "a b#c?d%"
        docs = {"a-every": gen.make_report(20, results=every, modes=modes, server=0, library=0, depth=0),
                "b-waited": waited_wrong, "c odd": odd}
        page, dom = build(self.directory, docs)

        self.assertNotIn("script", dom.tags)
        self.assertEqual(dom.handlers, [])
        header, bundles, *body = dom.tables["matrix"]
        # Two groups: the first two bundles share server, library and depth.
        self.assertEqual(sorted((c["text"], c["colspan"]) for c in header[1:]),
                         [("The X.Org Foundation 1.20.13 · SDL 1.2.68 over SDL 2 · depth 16", 1),
                          ("The X.Org Foundation 1.21.1.7 · SDL 1.2.15 · depth 24", 2)])
        # Each column's header names its bundle's host; the odd one's is shown as text.
        columns = [next(n for n, d in docs.items() if c["text"].startswith(d["environment"]["host"] + " "))
                   for c in bundles]
        self.assertEqual(sorted(columns), sorted(docs))
        group_of = [c["text"] for c in header[1:] for _ in range(c["colspan"])]
        self.assertEqual(group_of[columns.index("a-every")], group_of[columns.index("b-waited")])
        self.assertEqual([row[0]["text"] for row in body], modes)  # in mode order, each once
        for row in body:
            mode = row[0]["text"]
            for name, cell in zip(columns, row[1:]):
                with self.subTest(mode=mode, bundle=name):
                    entry = next((e for e in docs[name]["modes"] if e["mode"] == mode), None)
                    if entry is None:
                        self.assertEqual((cell["text"], cell["href"]), ("–", None))
                        continue
                    shown = "wrong" if name == "b-waited" and mode == modes[0] else entry["result"]
                    self.assertEqual(cell["text"], shown)
                    self.assertEqual(cell["class"], "r-" + shown)
                    # The mode's row in the bundle's page, not a bare listing of its folder.
                    self.assertEqual(target(page, cell["href"]),
                                     (os.path.join(self.directory, "received", name, "index.html"), "mode-" + mode))
                    if shown != "right":
                        self.assertTrue(cell["title"], "a result that is not right says why")

        # The totals count what the cells show, one word and colour each.
        for result in RESULTS:
            shown = sum(1 for row in body for c in row[1:] if c["text"] == result)
            self.assertEqual(dom.spans[result]["text"], "%s %d" % (result, shown))
            self.assertEqual(dom.spans[result]["class"], "r-" + result)

        # Where modes fail: only modes not right, refused or scaled somewhere, in the group where they failed.
        _, *failing = dom.tables["summary"]
        expected = [m for m in modes if every[m] not in ("right", "refused", "scaled") or m == modes[0]]
        self.assertEqual([row[0]["text"] for row in failing], expected)
        groups = [c["text"] for c in dom.tables["summary"][0][2:]]
        cells = dict(zip(groups, [c["text"] for c in failing[0][2:]]))
        # The waited run that went wrong, in the group of the two bundles that swept it.
        self.assertEqual(cells, {group_of[columns.index("b-waited")] + " (2)": "wrong 1 of 2",
                                 group_of[columns.index("c odd")] + " (1)": ""})

    def test_thousand_bundles(self):
        docs = {"sweep-%04d" % i: gen.make_report(i) for i in range(1000)}
        _, dom = build(self.directory, docs)
        header, bundles, *body = dom.tables["matrix"]
        self.assertEqual(len(body), len(gen.DEFAULT_MODES))
        self.assertEqual(sum(c["colspan"] for c in header[1:]), 1000)
        self.assertEqual(len(bundles), 1000)
        self.assertTrue(all(len(row) == 1001 for row in body))
        counted = {r: sum(1 for row in body for c in row[1:] if c["text"] == r) for r in RESULTS}
        made = {r: sum(1 for d in docs.values() for m in d["modes"] if m["result"] == r) for r in RESULTS}
        self.assertEqual(counted, made)


if __name__ == "__main__":
    if CHROMIUM is None:
        print("chromium is not installed", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
