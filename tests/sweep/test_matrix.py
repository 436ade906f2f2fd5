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


class Docs(dict):
    """Bundles by name, and the arguments matrix is given over them."""

    def __init__(self, docs, arguments=()):
        super().__init__(docs)
        self.arguments = list(arguments)


def columns_of(dom):
    """{label: {mode: cell}} of a page's matrix."""
    header, labels, *body = dom.tables["matrix"]
    out = {c["text"]: {} for c in labels}
    for row in body:
        for label, cell in zip(out, row[1:]):
            out[label][row[0]["text"]] = cell
    return out


class PagesTest(unittest.TestCase):
    """What the pages say, read as written (no browser needed)."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="talvorin-matrix-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.modes = gen.DEFAULT_MODES[:4]

    def report(self, index, host="ci-1", started="2026-12-25T10:00:00+00:00", results=None, **kw):
        kw = dict(dict(modes=self.modes, server=0, library=0, depth=0), **kw)
        doc = gen.make_report(index, results=results or {m: "right" for m in kw["modes"]}, started=started, **kw)
        doc["environment"]["host"] = host
        return doc

    def test_labels_tell_bundles_apart(self):
        # Alike in host, day and tool; apart in the time, the second, or only in the folder they came as.
        docs = Docs({"sweep": self.report(1), "sweep-again": self.report(2),
                     "later": self.report(3, started="2026-12-25T10:07:00+00:00"),
                     "same-minute": self.report(4, started="2026-12-25T10:00:30+00:00")})
        page = write(self.directory, docs)
        labels = list(columns_of(parsed(page)))
        self.assertEqual(len(set(labels)), len(docs), labels)
        for label in labels:
            self.assertRegex(label, r"^ci-1 · 2026-12-25 10:0[07](:[0-9]{2})? · tool 1\.47 · \S+\.tar\.gz")
        self.assertEqual(sorted(label.rpartition(" · ")[2] for label in labels),
                         sorted(name + ".tar.gz" for name in docs))
        # Two bundles that differ in nothing a label shows are numbered.
        twins = os.path.join(self.directory, "twins")
        first = gen.write_bundle(os.path.join(twins, "a"), "report", self.report(5))
        second = gen.write_bundle(os.path.join(twins, "b"), "report", self.report(6))
        db, page = os.path.join(self.directory, "twins.db"), os.path.join(self.directory, "twins.html")
        for argv in (["collect", "--db", db, first, second], ["matrix", "--db", db, "--out", page]):
            command, env = t.module(argv[0])
            done = subprocess.run(command + argv[1:], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  timeout=120, env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
        labels = list(columns_of(parsed(page)))
        self.assertEqual(len(set(labels)), 2, labels)

    def test_rerun_merges_into_its_bundle(self):
        first = self.report(1, results={self.modes[0]: "wrong", self.modes[1]: "crashed", self.modes[2]: "right",
                                        self.modes[3]: "right"})
        # The rerun ran the failing modes again: one is right now, one still crashes.
        rerun = self.report(2, started="2026-12-25T11:00:00+00:00", modes=self.modes[:2],
                            results={self.modes[0]: "right", self.modes[1]: "crashed"}, rerun_of=first)
        # A rerun whose bundle was never collected stands alone.
        orphan = self.report(3, host="ci-2", started="2026-12-25T12:00:00+00:00", modes=self.modes[:1],
                             rerun_of=self.report(9, host="ci-2", started="2026-12-24T12:00:00+00:00"))
        docs = Docs({"first": first, "first-rerun": rerun, "orphan": orphan})
        page = write(self.directory, docs)
        dom = parsed(page)
        cols = columns_of(dom)
        self.assertEqual(len(cols), 2, list(cols))
        label = next(l for l in cols if l.endswith("first.tar.gz"))
        merged = cols[label]
        received = os.path.join(self.directory, "received")
        # The newer run stands and leads to the rerun's page; the older is named in the title.
        self.assertEqual(merged[self.modes[0]]["text"], "right")
        self.assertEqual(target(page, merged[self.modes[0]]["href"]),
                         (os.path.join(received, "first-rerun", "index.html"), "mode-" + self.modes[0]))
        self.assertIn("earlier: wrong", merged[self.modes[0]]["title"])
        self.assertIn("first.tar.gz", merged[self.modes[0]]["title"])
        self.assertEqual(merged[self.modes[1]]["text"], "crashed")
        self.assertIn("earlier: crashed", merged[self.modes[1]]["title"])
        # A mode the rerun left alone keeps the first run, and its page.
        self.assertEqual(target(page, merged[self.modes[2]]["href"])[0],
                         os.path.join(received, "first", "index.html"))
        self.assertIsNone(merged[self.modes[2]]["title"])
        # One user of the group, counted once: "crashed 1 of 2" (the orphan's column and this one).
        _, *failing = dom.tables["summary"]
        self.assertEqual([(row[0]["text"], row[2]["text"]) for row in failing], [(self.modes[1], "crashed 1 of 2")])
        self.assertEqual(dom.spans["right"]["text"], "right 4")
        self.assertEqual(dom.spans["crashed"]["text"], "crashed 1")

    def test_stack_keeps_bundles_apart(self):
        clean = self.report(1, stack=gen.make_stack(0))
        preloaded = self.report(2, stack=gen.make_stack(0, "/tmp/libfault.so"))
        older = self.report(3)  # written before reports named the stack
        unknown = self.report(4, stack=dict(gen.make_stack(0), adapters=None, x_driver=None, window_manager=None,
                                            libraries=None, missing={"adapters": "no /sys/bus/pci"}))
        docs = Docs({"clean": clean, "preloaded": preloaded, "older": older, "unknown": unknown,
                     "clean-too": self.report(5, stack=gen.make_stack(0))})
        dom = parsed(write(self.directory, docs))
        header, labels, *_ = dom.tables["matrix"]
        groups = [(c["text"], c["colspan"]) for c in header[1:]]
        self.assertEqual(len(groups), 4, groups)
        by_name = {}
        names = [c["text"].rpartition(" · ")[2][:-len(".tar.gz")] for c in labels]
        spans = [text for text, span in groups for _ in range(span)]
        for name, group in zip(names, spans):
            by_name[name] = group
        self.assertEqual(by_name["clean"], by_name["clean-too"])
        self.assertEqual(len({by_name[n] for n in ("clean", "preloaded", "older", "unknown")}), 4, by_name)
        self.assertIn("preloads /tmp/libfault.so", by_name["preloaded"])
        self.assertNotIn("libfault", by_name["clean"])
        for words in ("GPU 0x8086:0x9a49 i915", "X driver modesetting 1.21.1", "WM Openbox"):
            self.assertIn(words, by_name["clean"])
        self.assertEqual(by_name["older"], "The X.Org Foundation 1.21.1.7 · SDL 1.2.15 · depth 24")

    def test_views_and_group_pages(self):
        results = [{m: "right" for m in self.modes} for _ in range(9)]
        results[2][self.modes[1]] = "wrong"
        results[7][self.modes[3]] = "hung"
        # Seven bundles on one stack and two on another; at most 4 columns a page, so groups of 2.
        docs = Docs({"b%d" % i: self.report(i, host="ci-%d" % (i % 3), results=results[i],
                                            started="2026-12-%02dT10:00:00+00:00" % (10 + i),
                                            library=1 if i >= 7 else 0) for i in range(9)},
                    ["--columns", "4"])
        pages = os.path.join(self.directory, "pages")
        os.makedirs(pages)
        stale = os.path.join(pages, "matrix-group-9.html")
        with open(stale, "w") as f:
            f.write("an earlier matrix's page\n")
        page = write(self.directory, docs)
        self.assertFalse(os.path.exists(stale), "a group page no longer written is left behind")
        written = sorted(os.listdir(pages))
        for name in written:
            with self.subTest(page=name):
                dom = parsed(os.path.join(pages, name))
                # Every link between the pages leads to one that was written.
                for link in dom.links:
                    href = link.get("href", "")
                    if not href.startswith("../"):
                        self.assertIn(urllib.parse.unquote(href), written)
        overview = parsed(page)
        self.assertNotIn("matrix", overview.tables)
        _, *groups = overview.tables["groups"]
        self.assertEqual([int(row[1]["text"]) for row in groups], [7, 2])
        self.assertEqual(overview.spans["wrong"]["text"], "wrong 1")
        # Each bundle on exactly one page of the "every bundle" view, in parts of at most 2.
        shown = []
        for name in (n for n in written if re.match(r"^matrix-group-[0-9]+(-[0-9]+)?\.html$", n)):
            cols = columns_of(parsed(os.path.join(pages, name)))
            self.assertLessEqual(len(cols), 2, name)
            shown += [label.rpartition(" · ")[2] for label in cols]
        self.assertEqual(sorted(shown), sorted(n + ".tar.gz" for n in docs))
        # Only failing modes: the two that failed, on the pages of the bundles they failed in.
        failing = parsed(os.path.join(pages, "matrix-failing.html"))
        _, *rows = failing.tables["summary"]
        self.assertEqual([row[0]["text"] for row in rows], [self.modes[1], self.modes[3]])
        modes_shown = set()
        for name in (n for n in written if n.startswith("matrix-failing-group-")):
            _, _, *body = parsed(os.path.join(pages, name)).tables.get("matrix", [None, None])
            modes_shown |= {row[0]["text"] for row in body}
        self.assertEqual(modes_shown, {self.modes[1], self.modes[3]})
        # The latest bundle per host: three hosts, one column each, their newest.
        latest = columns_of(parsed(os.path.join(pages, "matrix-latest.html")))
        self.assertEqual(sorted(label.rpartition(" · ")[2] for label in latest), ["b6.tar.gz", "b7.tar.gz", "b8.tar.gz"])


if __name__ == "__main__":
    if CHROMIUM is None:
        print("chromium is not installed", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
