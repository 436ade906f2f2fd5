#!/usr/bin/python3
"""The sweep's index.html in a real browser (headless Debian chromium): the
header with where it ran and the totals, the problems before the full table,
each result in its word and colour, figures the clock cannot resolve and
missing ones shown as such; the screenshot shows the thumbnails and the
problems on the first screen."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import sweeptest as t
import libraries
import bench_matrix as gen
import harness as h
from talvorin_sweep import compare, png, report
from talvorin_sweep.results import Result

CHROMIUM = shutil.which("chromium")


class Dom(t.TableParser):
    """Tables by id as rows of cells (text, class, image sources and alts, links); the order the
    tables come in; the totals by result; every tag and event handler seen."""

    def __init__(self):
        super().__init__()
        self.tables, self.order, self.table, self.row, self.cell = {}, [], None, None, None
        self.totals, self.span = {}, None
        self.svg_rects, self.tags, self.handlers = 0, set(), []
        self.row_ids = {}  # table id -> each row's id

    @property
    def rows(self):
        return self.tables["modes"]

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.add(tag)
        self.handlers += [name for name in attrs if name.startswith("on")]
        if tag == "table":
            self.order.append(attrs.get("id"))
            self.table = self.tables.setdefault(attrs.get("id"), [])
        elif self.table is not None and tag == "tr":
            self.row = []
            self.row_ids.setdefault(self.order[-1], []).append(attrs.get("id"))
        elif self.table is not None and tag in ("td", "th") and self.row is not None:
            self.cell = {"text": "", "img": [], "alt": [], "href": [], "class": attrs.get("class", "")}
            self.row.append(self.cell)
        elif self.cell is not None and tag == "img":
            self.cell["img"].append(attrs.get("src", ""))
            self.cell["alt"].append(attrs.get("alt", ""))
        elif self.cell is not None and tag == "a":
            self.cell["href"].append(attrs.get("href", ""))
        elif tag == "rect":
            self.svg_rects += 1
        elif tag == "span" and attrs.get("data-result"):
            self.span = dict(attrs, text="")
            self.totals.setdefault(self.span["data-result"], []).append(self.span)



def sandbox_usable():
    """Whether Chromium can sandbox itself here as this user: through user namespaces, or a
    setuid helper."""
    try:
        with open("/proc/sys/kernel/unprivileged_userns_clone") as f:
            if f.read().strip() == "0":
                return False
    except OSError:
        pass
    probe = subprocess.run(["unshare", "--user", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=30)
    return probe.returncode == 0


def browser(args, directory):
    profile = tempfile.mkdtemp(prefix="profile-", dir=directory)
    argv = [CHROMIUM, "--headless", "--disable-gpu", "--user-data-dir=" + profile,
            "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
            "--force-color-profile=srgb", "--hide-scrollbars"]
    if os.geteuid() == 0 or not sandbox_usable():
        argv.append("--no-sandbox")  # the page is the test's own file; a sandbox it cannot have is no test
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    return subprocess.run(argv + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180,
                          cwd=directory, env=env)


def find(picture, part, tolerance=3):
    """Where `part` appears in `picture` (each channel within `tolerance`), or None."""
    ph, pw = part.shape[:2]
    wide = picture.astype(np.int16)
    first = part[0].astype(np.int16)
    ys, xs = np.nonzero((np.abs(wide - first[0]) <= tolerance).all(axis=-1))
    for y, x in zip(ys, xs):
        if y + ph > picture.shape[0] or x + pw > picture.shape[1]:
            continue
        if (np.abs(wide[y:y + ph, x:x + pw] - part.astype(np.int16)) <= tolerance).all():
            return int(x), int(y)
    return None


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class PageTest(unittest.TestCase):
    def test_page(self):
        directory = tempfile.mkdtemp(prefix="talvorin-sweep-page-")
        self.addCleanup(shutil.rmtree, directory, True)
        out = os.path.join(directory, "report")
        env = t.environment(directory)
        modes = ["320x200x8", "640x480x16:LFB", "5000x100x16:LFB"]
        # On its private 4096x480 screen, as the library the tool loads shows each.
        results = [libraries.result_on(m, (4096, 480)) for m in modes]
        shown = [i for i, r in enumerate(results) if r != "refused"]
        sweep = subprocess.run([t.SWEEP, "--private", "--out", out, "--tool", h.BIN, "--waited"] + modes,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                               timeout=300 * h.SLOW)
        self.assertEqual(sweep.returncode, libraries.exit_status(results), sweep.stderr)
        page = "file://" + os.path.join(out, "index.html")

        dom = browser(["--dump-dom", page], directory)
        self.assertEqual(dom.returncode, 0, dom.stderr.decode(errors="replace"))
        parsed = Dom()
        parsed.feed(dom.stdout.decode())
        header, *rows = parsed.rows
        self.assertEqual([c["text"] for c in header[:4]], ["mode", "granted", "result", "reason"])
        self.assertEqual([r[0]["text"] for r in rows], modes)
        self.assertEqual([r[2]["text"] for r in rows], results)
        for row in [rows[i] for i in shown]:
            thumbnails = [c for c in row if c["img"]]
            self.assertEqual(len(thumbnails), 2, row)  # queued and waited
            for cell in thumbnails:
                self.assertTrue(cell["img"][0].startswith("data:image/png;base64,"))
                self.assertTrue(os.path.isfile(os.path.join(out, cell["href"][0])), cell["href"])
        # Bars for the modes measured, queued and waited; a refused one has none, not bars of 0.
        self.assertEqual(parsed.svg_rects, 2 * len(shown))
        self.assertEqual("missing / missing MB/s" in dom.stdout.decode(), len(shown) < len(modes))
        # Alt texts say the result, not only the mode.
        self.assertEqual(rows[0][9]["alt"], ["320x200x8 window: " + results[0]])
        self.assertEqual(len(set(c["text"] for c in header)), len(header), "column headers are unique")

        shot = os.path.join(directory, "page.png")
        taken = browser(["--screenshot=" + shot, "--window-size=1400,900", page], directory)
        self.assertEqual(taken.returncode, 0, taken.stderr.decode(errors="replace"))
        with open(shot, "rb") as f:
            screen = t.read_png(f.read())
        for folder in ("320x200x8", "640x480x16_LFB"):
            with self.subTest(thumbnail=folder):
                with open(os.path.join(out, folder, "thumb.png"), "rb") as f:
                    thumb = png.decode(f.read())
                self.assertIsNotNone(find(screen, thumb), "the thumbnail of %s is not on the page" % folder)


KINDS = ["right", "wrong", "mismatch", "refused", "scaled", "flake", "failed", "hung", "crashed", "unjudged"]


def colour(result):
    value = Result(result).colour
    return np.array([int(value[i:i + 2], 16) for i in (1, 3, 5)], dtype=np.uint8)


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class EveryResultTest(unittest.TestCase):
    """A page of every result kind among many right modes, the crash last of all."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="talvorin-sweep-page-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        modes = ["%dx%dx%d" % (w, 100 + i, 16) for i, w in enumerate(range(200, 240))]
        kinds = dict(zip(modes, ["right"] * len(modes)))
        self.failing = {modes[1]: "wrong", modes[2]: "mismatch", modes[3]: "refused", modes[4]: "failed",
                        modes[5]: "hung", modes[6]: "unjudged", modes[7]: "scaled", modes[8]: "flake", modes[-1]: "crashed"}
        kinds.update(self.failing)
        self.doc = gen.make_report(3, results=kinds, modes=modes, claimed=True)
        first = self.doc["modes"][0]
        first["fps"] = {"value": 33333.3, "ticks": 3, "below_resolution": True}
        first["mb_s"] = {"value": 1234, "ticks": 400, "below_resolution": False}
        self.page = os.path.join(self.directory, "index.html")
        report.write_html(self.page, self.directory, compare.load(self.doc))

    def test_dom(self):
        dom = browser(["--dump-dom", "file://" + self.page], self.directory)
        self.assertEqual(dom.returncode, 0, dom.stderr.decode(errors="replace"))
        parsed = Dom()
        parsed.feed(dom.stdout.decode())
        self.assertNotIn("script", parsed.tags)
        self.assertEqual(parsed.handlers, [])
        # Where it ran, then the totals, one word and colour class each.
        facts = {row[0]["text"]: row[1]["text"] for row in parsed.tables["environment"]}
        sdl = self.doc["environment"]["sdl"]
        self.assertEqual(facts["SDL library"].split(", ")[:2], [sdl["path"], "version " + sdl["version"]])
        self.assertIn("depth 24", facts["screen"])
        for kind in KINDS:
            with self.subTest(total=kind):
                span, = parsed.totals[kind]
                self.assertEqual(span["text"], "%s %d" % (kind, self.doc["totals"][kind]))
                self.assertIn("r-" + kind, span["class"])
        # The problems before the full table, each with its reason as text.
        self.assertLess(parsed.order.index("problem-list"), parsed.order.index("modes"))
        _, *problems = parsed.tables["problem-list"]
        by_mode = {e["mode"]: e for e in self.doc["modes"]}
        self.assertEqual([(r[0]["text"], r[2]["text"]) for r in problems],
                         [(m, k) for m, k in self.failing.items() if k not in ("refused", "scaled")])
        for row in problems:
            self.assertEqual(row[3]["text"], by_mode[row[0]["text"]]["reason"])
            # Each problem leads to its mode's row, whose id other pages link to.
            self.assertEqual(row[0]["href"], ["#mode-" + row[0]["text"]])
            self.assertEqual(row[2]["class"], "result r-" + row[2]["text"])
        header, *rows = parsed.tables["modes"]
        self.assertEqual(parsed.row_ids["modes"], [None] + ["mode-" + e["mode"] for e in self.doc["modes"]])
        names = [c["text"] for c in header]
        self.assertEqual(len(set(names)), len(names), names)
        column = {name: i for i, name in enumerate(names)}
        cells = {row[0]["text"]: row for row in rows}
        first = cells[self.doc["modes"][0]["mode"]]
        # Figure, marking: a figure from 3 ticks is marked, one from 400 is not, a missing one is missing.
        self.assertIn("below the clock's resolution", first[column["FPS"]]["text"])
        self.assertNotIn("below", first[column["MB/s"]]["text"])
        hung = cells[[m for m, k in self.failing.items() if k == "hung"][0]]
        self.assertEqual([hung[column[n]]["text"] for n in ("FPS", "MB/s", "refresh measured")],
                         ["missing"] * 3)
        self.assertRegex(first[column["refresh measured"]]["text"], r"^\d+(\.\d)? Hz$")
        self.assertEqual(first[column["refresh claimed"]]["text"], "60 Hz")

    def test_screenshot(self):
        shot = os.path.join(self.directory, "page.png")
        taken = browser(["--screenshot=" + shot, "--window-size=1400,700", "file://" + self.page], self.directory)
        self.assertEqual(taken.returncode, 0, taken.stderr.decode(errors="replace"))
        with open(shot, "rb") as f:
            screen = t.read_png(f.read())
        self.assertEqual(len({Result(k).colour for k in KINDS}), len(KINDS))
        for kind in KINDS:
            with self.subTest(colour=kind):
                self.assertTrue((screen == colour(kind)).all(axis=-1).any(), "no %s on the first screen" % kind)
        # The crash is the last of 40 modes, far below this screen in the full table, yet shown twice
        # on it: among the totals and among the problems.
        ys = np.nonzero((screen == colour("crashed")).all(axis=-1).any(axis=1))[0]
        bands = 1 + int((np.diff(ys) > 1).sum())
        self.assertGreaterEqual(bands, 2, ys)


if __name__ == "__main__":
    if CHROMIUM is None:
        print("chromium is not installed", file=sys.stderr)
        sys.exit(77)
    h.main()
