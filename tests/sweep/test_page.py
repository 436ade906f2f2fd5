#!/usr/bin/python3
"""The sweep's index.html in a real browser (headless Debian chromium): the DOM
holds the table of modes, and the screenshot shows the thumbnails."""
import html.parser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import sweeptest as t
import harness as h
import png

CHROMIUM = shutil.which("chromium")


class Dom(html.parser.HTMLParser):
    """Rows of the table with id "modes": the texts and image sources of their cells."""

    def __init__(self):
        super().__init__()
        self.rows, self.in_table, self.row, self.cell = [], False, None, None
        self.svg_rects = 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table" and attrs.get("id") == "modes":
            self.in_table = True
        elif self.in_table and tag == "tr":
            self.row = []
        elif self.in_table and tag in ("td", "th") and self.row is not None:
            self.cell = {"text": "", "img": [], "href": []}
            self.row.append(self.cell)
        elif self.cell is not None and tag == "img":
            self.cell["img"].append(attrs.get("src", ""))
        elif self.cell is not None and tag == "a":
            self.cell["href"].append(attrs.get("href", ""))
        elif tag == "rect":
            self.svg_rects += 1

    def handle_endtag(self, tag):
        if tag == "table":
            self.in_table = False
        elif tag == "tr" and self.row is not None:
            self.rows.append(self.row)
            self.row = None
        elif tag in ("td", "th"):
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell["text"] += data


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
        sweep = subprocess.run([t.SWEEP, "--private", "--out", out, "--tool", h.BIN, "--waited",
                                "320x200x8", "640x480x16:LFB", "5000x100x16:LFB"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                               timeout=300 * h.SLOW)
        self.assertEqual(sweep.returncode, 0, sweep.stderr)
        page = "file://" + os.path.join(out, "index.html")

        dom = browser(["--dump-dom", page], directory)
        self.assertEqual(dom.returncode, 0, dom.stderr.decode(errors="replace"))
        parsed = Dom()
        parsed.feed(dom.stdout.decode())
        header, *rows = parsed.rows
        self.assertEqual([c["text"] for c in header[:4]], ["mode", "granted", "result", "reason"])
        self.assertEqual([r[0]["text"] for r in rows], ["320x200x8", "640x480x16:LFB", "5000x100x16:LFB"])
        self.assertEqual([r[2]["text"] for r in rows], ["right", "right", "refused"])
        for row in rows[:2]:
            thumbnails = [c for c in row if c["img"]]
            self.assertEqual(len(thumbnails), 2, row)  # queued and waited
            for cell in thumbnails:
                self.assertTrue(cell["img"][0].startswith("data:image/png;base64,"))
                self.assertTrue(os.path.isfile(os.path.join(out, cell["href"][0])), cell["href"])
        self.assertGreaterEqual(parsed.svg_rects, 6)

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


if __name__ == "__main__":
    if CHROMIUM is None:
        print("chromium is not installed", file=sys.stderr)
        sys.exit(77)
    h.main()
