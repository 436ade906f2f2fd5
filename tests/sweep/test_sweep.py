#!/usr/bin/python3
"""scripts/sweep end to end: the report of a few modes, results that say what
happened (spoiled pictures, other modes granted, runs that hang, crash or show
nothing), the tool's own window among others, the user's files never lost,
Ctrl-C, and the command line."""
import json
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest

import numpy as np

import sweeptest as t
import harness as h
import libraries
import xorg_dummy
from talvorin_sweep import check, cli, environment, outdir, png, report, sweep, xserver
from talvorin_sweep.records import record
from talvorin_sweep.runs import Stop

PAINT = r"""
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL/SDL.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

/* Paints a square of SHIM_SIZE pixels at (SHIM_X, SHIM_Y) into the surface before each presentation. */
int SDL_Flip(SDL_Surface *s) {
    int (*real)(SDL_Surface *) = (int (*)(SDL_Surface *))dlsym(RTLD_NEXT, "SDL_Flip");
    int x = atoi(getenv("SHIM_X")), y0 = atoi(getenv("SHIM_Y")), n = atoi(getenv("SHIM_SIZE")), y;
    if (s && s->pixels && s->w >= x + n && s->h >= y0 + n)
        for (y = y0; y < y0 + n; y++)
            memset((Uint8 *)s->pixels + y * s->pitch + x * s->format->BytesPerPixel, 0x5A,
                   n * s->format->BytesPerPixel);
    return real(s);
}
"""

# A palette whose dark levels are raised by up to 60 of 255: within one step of a 3-3-2 cut.
PALETTE = r"""
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL/SDL.h>
#include <dlfcn.h>

int SDL_SetColors(SDL_Surface *s, SDL_Color *c, int first, int n) {
    int (*real)(SDL_Surface *, SDL_Color *, int, int) =
        (int (*)(SDL_Surface *, SDL_Color *, int, int))dlsym(RTLD_NEXT, "SDL_SetColors");
    SDL_Color shifted[256];
    int i;
    for (i = 0; i < n && i < 256; i++) {
        shifted[i] = c[i];
        if (shifted[i].r < 100)
            shifted[i].r += 30;
    }
    return real(s, shifted, first, n);
}
"""

# A window kept above every other (as a dock or an always-on-top window is), magenta, at 0,0.
ON_TOP = r"""
import sys, time
from Xlib import X, display
d = display.Display(sys.argv[1])
screen = d.screen()
w = screen.root.create_window(0, 0, int(sys.argv[2]), int(sys.argv[3]), 0, screen.root_depth, X.InputOutput,
                              X.CopyFromParent, background_pixel=0xFF00FF, override_redirect=1)
w.map()
w.configure(stack_mode=X.Above)
d.sync()
print("up", flush=True)
while True:
    w.configure(stack_mode=X.Above)
    d.sync()
    time.sleep(0.002)
"""

TWMRC = "RandomPlacement\nNoTitle\nUsePPosition \"on\"\n"


def helper(test, argv, env=None, ready=None):
    """A process for the length of the test (a window manager, a window on top), ended after it."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            env=env, start_new_session=True)

    def end():
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        proc.stdout.close()
    test.addCleanup(end)
    if ready:
        line = proc.stdout.readline().decode()
        test.assertEqual(line.strip(), ready)
    return proc


def desktop(test, screen, width=400, height=100):
    """twm on the screen, and a window kept on top of every other at its top left corner."""
    env = dict(os.environ, DISPLAY=screen.display)
    rc = os.path.join(tempfile.mkdtemp(prefix="twmrc-"), "twmrc")
    test.addCleanup(shutil.rmtree, os.path.dirname(rc), True)
    with open(rc, "w") as f:
        f.write(TWMRC)
    helper(test, ["twm", "-f", rc], env)
    helper(test, [t.PYTHON, "-c", ON_TOP, screen.display, str(width), str(height)], env, ready="up")


class ReportTest(unittest.TestCase):
    def test_a_few_modes(self):
        # Two sweeps side by side: modes a screen usually has, and modes beyond any usual screen.
        groups = [(["320x200x8", "640x480x16:LFB", "800x600x15", "641x480x24:bs"], (800, 600),
                   ["report/320x200x8/TALVORIN.PNG", "report/640x480x16_LFB/waited/TALVORIN.LOG"]),
                  (["2048x1536x16", "4000x100x32:LFB", "4096x4096x32:LFB"], (4096, 4096),
                   ["report/4000x100x32_LFB/console.txt"])]
        sweeps = [t.Sweep(self, ["--tool", h.BIN, "--waited"] + modes) for modes, _, _ in groups]
        for (modes, screen, files), s in zip(groups, sweeps):
            with self.subTest(modes=modes):
                names = [m.replace(":bs", "") for m in modes]
                self.check_a_few_modes(s, names, [libraries.result_on(m, screen) for m in names], files)
        self.assertRegex(sweeps[0].stderr, r"\[2/4\] 640x480x16 full screen: %s\b"
                         % libraries.result_on("640x480x16:LFB", (800, 600)))
        self.assertIn("private 4096x4096x24 Xvfb", sweeps[1].stderr)

    def check_a_few_modes(self, s, names, results, files):
        self.assertEqual(s.finish(), libraries.exit_status(results), s.describe())
        self.assertEqual(s.left_running(), [])
        rows = s.rows()
        self.assertEqual([r["mode"] for r in rows], names)
        self.assertEqual([(r["result"], r["waited_result"]) for r in rows], [(r, r) for r in results])
        for row in rows:
            with self.subTest(mode=row["mode"]):
                if row["result"] != "right":
                    check_not_right(self, row)
                    continue
                self.assertEqual((row["result"], row["granted"], row["status"], row["verdict"]),
                                 ("right", row["mode"], "1", "OK."), row)
                self.assertEqual((row["waited_result"], row["waited_status"]), ("right", "0"), row)
                self.assertTrue(os.path.isfile(os.path.join(s.out, row["waited_console"])), row)
                self.assertEqual(row["differing_pixels"], "0")
                # Empty only when the log says the clock saw no time pass ("FPS measure error").
                self.assertRegex(row["fps"], r"^\d*$")
                self.assertRegex(row["seconds"], r"^\d+\.\d{3}$")
                self.assertRegex(row["refresh"], r"^Measured refresh rate = [0-9.]+ Hz$")
                w, hgt = (int(v) for v in row["mode"].split(":")[0].split("x")[:2])
                for column in ("png", "waited_png"):
                    with open(os.path.join(s.out, row[column]), "rb") as f:
                        self.assertEqual(png.size(f.read()), (w, hgt))
        n, right = len(names), results.count("right")
        self.assertIn("%d of %d modes in " % (n, n), s.stderr)
        self.assertIn("%d right, %d wrong, 0 mismatch, %d refused" % (
            2 * right, 2 * results.count("wrong"), 2 * results.count("refused")), s.stderr)
        with tarfile.open(s.out + ".tar.gz") as tar:
            archived = tar.getnames()
            summary = tar.extractfile("report/summary.csv").read()
        for name in ["report/index.html", "report/.talvorin-sweep"] + files:
            self.assertIn(name, archived)
        with open(os.path.join(s.out, "summary.csv"), "rb") as f:
            self.assertEqual(summary, f.read())
        with open(os.path.join(s.out, "report.json")) as f:
            document = json.load(f)
        self.assertEqual([(m["mode"], m["result"], m["waited"]["result"]) for m in document["modes"]],
                         [(r["mode"], r["result"], r["waited_result"]) for r in rows])
        self.assertEqual((document["totals"]["right"], document["waited_totals"]["right"], document["exit_status"]),
                         (right, right, libraries.exit_status(results)))
        validate(self, document)
        self.assertEqual(os.listdir(s.tmp), [])
        self.assertEqual(sorted(os.listdir(s.dir)), ["report", "report.tar.gz", "tmp"])

    def test_refused_and_beyond_the_screen(self):
        # A window wider than the user's screen: the part shown is judged.
        modes = ["1280x600x16", "640x480x16:LFB", "4096x4096x16:LFB"]
        results = [libraries.result_on(m, (1024, 768)) for m in modes]
        with h.Xvfb(1024, 768) as x:
            s = t.Sweep(self, ["--tool", h.BIN] + modes, display=x.display)
            self.assertEqual(s.finish(), libraries.exit_status(results), s.describe())
        rows = s.rows()
        self.assertEqual([(r["result"], r["status"]) for r in rows],
                         [(r, "4" if r == "refused" else "1") for r in results])
        for row in rows[1:]:
            check_not_right(self, row)
        self.assertIn("614400 of 768000 pixels on screen", rows[0]["reason"])
        if results[2] == "refused":
            self.assertEqual(rows[2]["png"], "")


def check_not_right(test, row):
    """A mode not right for the library's sake says why: refused with status 4; full screen left to a
    window of the mode's size (the layer over SDL 2 with no window manager that honours full-screen
    windows) says that it needs one, or, mostly beyond the screen, that too little of it is shown."""
    if row["result"] == "refused":
        test.assertEqual(row["status"], "4", row)
    elif row["result"] == "wrong":
        test.assertIn("window manager", row["reason"], row)
    elif row["result"] == "unjudged":
        test.assertIn("too few to judge", row["reason"], row)


def validate(test, document):
    """report.json against its schema, formats (dates) checked too."""
    import jsonschema
    from talvorin_sweep import intake
    schema = intake.schema()
    errors = [e.message for e in jsonschema.Draft202012Validator(
        schema, format_checker=jsonschema.FormatChecker()).iter_errors(document)]
    test.assertEqual(errors, [])


# One mode per result, chosen by the wrapper from the mode asked.
EVERY_KIND = """case "$1x$2x$3" in
640x480x8) ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" LD_PRELOAD=@SHIM@ exec @BIN@ "$@" ;;
640x480x24) exec @BIN@ 800 600 "$3" "$4" ;;
800x600x8) @BIN@ "$@"; exit 3 ;;
800x600x16) exec sleep 600 ;;
800x600x24) kill -SEGV $$ ;;
800x600x32) SDL_VIDEODRIVER=dummy exec @BIN@ "$@" ;;
*) exec @BIN@ "$@" ;;
esac"""


class ReportJsonTest(unittest.TestCase):
    def test_every_result_kind(self):
        shim = t.shim(self, PALETTE)
        tool = t.wrapper(self, EVERY_KIND.replace("@SHIM@", shim))
        modes = ["320x200x8", "640x480x8", "640x480x24", "640x480x7", "800x600x8", "800x600x16", "800x600x24",
                 "800x600x32"]
        # The hung run takes the whole limit; the others, sanitized too, end in a few seconds.
        s = t.Sweep(self, ["--tool", tool, "--timeout", "12" if h.SANITIZE else "8"] + modes)
        self.assertEqual(s.finish(), 1, s.describe())
        with open(os.path.join(s.out, "report.json")) as f:
            document = json.load(f)
        validate(self, document)
        kinds = ["right", "wrong", "mismatch", "refused", "failed", "hung", "crashed", "unjudged"]
        self.assertEqual([m["result"] for m in document["modes"]], kinds)
        self.assertEqual(document["totals"], dict({k: 1 for k in kinds}, scaled=0, flake=0))
        # The same per-mode fields in the CSV.
        self.assertEqual([r["result"] for r in s.rows()], kinds)
        self.assertEqual([r["seconds"] for r in s.rows()], ["%.3f" % m["seconds"] for m in document["modes"]])
        env = document["environment"]
        # The library the runs really mapped, and the version the file itself reports.
        self.assertRegex(env["sdl"]["path"], r"/libSDL-1\.2\.so")
        self.assertRegex(env["sdl"]["version"], r"^1\.2\.\d+$")
        self.assertEqual(env["tool"]["version"], "1.47")
        self.assertEqual((env["display"]["private"], env["display"]["screen"]["depth"]), (True, 24))
        # A private Xvfb drives no video hardware and runs no window manager; the classic library
        # runs over no SDL 2. The runs' log names SDL's video driver, and the palette shim is preloaded.
        self.assertEqual(set(env["missing"]) - {"sdl2"}, {"x_driver", "window_manager"}, env["missing"])
        self.assertEqual(env["sdl"]["video_driver"], "x11")
        self.assertIn({"path": os.path.realpath(shim), "preloaded": True}, env["libraries"])
        hung = document["modes"][5]
        self.assertEqual((hung["fps"]["value"], hung["mb_s"]["value"], hung["status"]), (None, None, None))


class AgainstEarlierTest(unittest.TestCase):
    def test_baseline_rerun_and_junit(self):
        before = t.Sweep(self, ["--tool", h.BIN, "320x200x8", "640x480x16"])
        self.assertEqual(before.finish(), 0, before.describe())
        # A planted regression: the second mode now crashes.
        tool = t.wrapper(self, 'case "$1x$2x$3" in 640x480x16) kill -SEGV $$ ;; esac; exec @BIN@ "$@"')
        junit_file = os.path.join(before.dir, "sweep.xml")
        after = t.Sweep(self, ["--tool", tool, "--baseline", before.out + ".tar.gz", "--junit", junit_file,
                               "320x200x8", "640x480x16", "640x480x8"])
        self.assertEqual(after.finish(), 1, after.describe())
        self.assertIn("regression 640x480x16: right -> crashed", after.stderr)
        self.assertIn("new 640x480x8: right", after.stderr)
        with open(os.path.join(after.out, "report.json")) as f:
            document = json.load(f)
        validate(self, document)
        comparison = document["comparison"]
        self.assertEqual([(c["mode"], c["old"], c["new"]) for c in comparison["regressions"]],
                         [("640x480x16", "right", "crashed")])
        self.assertEqual((comparison["fixes"], comparison["gone"], comparison["new"]),
                         ([], [], [{"mode": "640x480x8", "result": "right"}]))
        with open(os.path.join(after.out, "index.html")) as f:
            self.assertIn("regression 640x480x16: right -&gt; crashed", f.read())
        # JUnit as a CI reads it: one case per mode, the crash an error.
        import xml.etree.ElementTree as ET
        suite = ET.parse(junit_file).getroot().find("testsuite")
        cases = suite.findall("testcase")
        self.assertEqual([(c.get("name"), [k.tag for k in c if k.tag != "system-out"]) for c in cases],
                         [("320x200x8", []), ("640x480x16", ["error"]), ("640x480x8", [])])
        self.assertEqual((suite.get("tests"), suite.get("errors")), ("3", "1"))

        # Only the mode that went wrong runs again; the mended tool passes it.
        again = t.Sweep(self, ["--tool", h.BIN, "--rerun", after.out])
        self.assertEqual(again.finish(), 0, again.describe())
        self.assertEqual([r["mode"] for r in again.rows()], ["640x480x16"])
        # The rerun names the report it ran again, so that it merges into that one's bundle.
        with open(os.path.join(again.out, "report.json")) as f:
            self.assertEqual(json.load(f)["rerun_of"], {"started": document["started"],
                                                        "host": document["environment"]["host"]})
        nothing = t.Sweep(self, ["--tool", h.BIN, "--rerun", again.out])
        self.assertEqual(nothing.finish(), 0, nothing.describe())
        self.assertIn("nothing to run again", nothing.stderr)
        self.assertFalse(os.path.exists(nothing.out))

    def test_repeated(self):
        """Each mode run three times: every repetition kept in its folder, the figures their
        medians, with the spread. (Whether figures move is the machine's doing, not asserted.)"""
        after = t.Sweep(self, ["--tool", h.BIN, "--repeat", "3", "640x480x16", "320x200x8"])
        self.assertEqual(after.finish(), 0, after.describe())
        with open(os.path.join(after.out, "report.json")) as f:
            document = json.load(f)
        validate(self, document)
        rows = {row["mode"]: row for row in after.rows()}
        for entry in document["modes"]:
            with self.subTest(entry["mode"]):
                self.assertEqual([r["folder"] for r in entry["repeats"]],
                                 [entry["folder"], entry["folder"] + ".rep2", entry["folder"] + ".rep3"])
                for name in ("fps", "mb_s", "seconds"):
                    values = sorted(r[name]["value"] if name != "seconds" else r[name] for r in entry["repeats"])
                    median = entry[name]["value"] if name != "seconds" else entry[name]
                    self.assertEqual(median, values[1], name)
                    self.assertEqual(entry["spread"][name], {"low": values[0], "high": values[2]}, name)
                self.assertEqual(rows[entry["mode"]]["fps_spread"], "%g..%g" % (
                    entry["spread"]["fps"]["low"], entry["spread"]["fps"]["high"]))
                for rep in entry["repeats"]:
                    self.assertTrue(os.path.isfile(os.path.join(after.out, rep["files"]["log"])))

    def test_unusable_earlier_reports(self):
        directory = tempfile.mkdtemp(prefix="talvorin-sweep-old-")
        self.addCleanup(shutil.rmtree, directory, True)
        with open(os.path.join(directory, "report.json"), "w") as f:
            f.write("{not json")
        # option, words of the refusal
        cases = [(["--baseline", directory], "is not JSON"), (["--rerun", directory], "is not JSON"),
                 (["--baseline", os.path.join(directory, "none")], "neither a report folder"),
                 (["--rerun", directory, "640x480x16"], "give no MODE"), (["--share", "x"], "--share takes")]
        for args, words in cases:
            with self.subTest(args=args):
                s = t.Sweep(self, ["--tool", h.BIN] + args)
                self.assertEqual(s.finish(), 2, s.describe())
                self.assertIn(words, s.stderr)
                self.assertFalse(os.path.exists(s.out))


class DisplayModesTest(unittest.TestCase):
    def test_modes_of_an_xorg_server(self):
        why = xorg_dummy.missing()
        if why:
            self.skipTest(why)
        # Rates away from the built-in ones, so the server lists only these.
        listed = [(800, 600, 66.0), (640, 480, 93.0)]
        # What full screen shows on such a server, on one of its own: a library may change its resolution.
        with xorg_dummy.XorgDummy(listed) as server:
            with xserver.Connection(server.display) as conn:
                screen = conn.screen_size()
            results = {}
            for w, hgt, _ in listed:
                for b in (8, 15, 16, 24, 32):
                    mode = "%dx%dx%d" % (w, hgt, b)
                    results[mode + ":LFB"] = libraries.window_result(mode, granted=libraries.loaded().full_screen_result(
                        (w, hgt), screen, display=server.display))
        with xorg_dummy.XorgDummy(listed) as server:
            s = t.Sweep(self, ["--tool", h.BIN, "--display-modes"], display=server.display)
            self.assertEqual(s.finish(), libraries.exit_status(results.values()), s.describe())
            claims = {(w, hgt): xorg_dummy.claimed_rate(line) for (w, hgt, _), line in zip(listed, server.modelines)}
        with open(os.path.join(s.out, "report.json")) as f:
            document = json.load(f)
        validate(self, document)
        self.assertTrue(document["options"]["display_modes"])
        swept = {m["mode"]: m for m in document["modes"]}
        self.assertEqual(sorted(swept), sorted("%dx%dx%d:LFB" % (w, hgt, b) for w, hgt, _ in listed
                                               for b in (8, 15, 16, 24, 32)))
        for name, entry in swept.items():
            with self.subTest(mode=name):
                self.assertEqual(entry["result"], results[name], entry)
                size = (entry["asked"]["width"], entry["asked"]["height"])
                self.assertAlmostEqual(entry["claimed_refresh_hz"], claims[size], places=1)
        self.assertEqual({r["mode"]: float(r["claimed_refresh_hz"]) for r in s.rows()},
                         {name: entry["claimed_refresh_hz"] for name, entry in swept.items()})
        for row in s.rows():
            check_not_right(self, row)
        with open(os.path.join(s.out, "index.html")) as f:
            page = f.read()
        self.assertIn("<th>refresh claimed</th>", page)
        self.assertIn("<td>%g Hz</td>" % swept["640x480x8:LFB"]["claimed_refresh_hz"], page)

    def test_private_screen_and_its_modes(self):
        s = t.Sweep(self, ["--tool", h.BIN, "--screen", "640x480x16", "--display-modes"])
        self.assertEqual(s.finish(), 0, s.describe())
        self.assertIn("private 640x480x16 Xvfb", s.stderr)
        with open(os.path.join(s.out, "report.json")) as f:
            document = json.load(f)
        validate(self, document)
        # Xvfb lists its own screen only, and claims no rate for it.
        self.assertEqual([(m["mode"], m.get("claimed_refresh_hz"), m["result"]) for m in document["modes"]],
                         [("640x480x%d:LFB" % b, None, libraries.window_result("640x480x%d" % b, 16))
                          for b in (8, 15, 16, 24, 32)])
        screen = document["environment"]["display"]["screen"]
        self.assertEqual((screen["width"], screen["height"], screen["depth"]), (640, 480, 16))
        self.assertEqual(document["options"]["screen"], "640x480x16")

    def test_refused_options(self):
        # arguments, words of the refusal
        cases = [(["--screen", "640x480"], "takes WxHxD"), (["--screen", "640x480x12"], "the depth is one of"),
                 (["--screen", "0x480x24"], "width and height go from 1"),
                 (["--screen", "9000x480x24"], "width and height go from 1"),
                 (["--display-modes", "640x480x16"], "give no MODE")]
        for args, words in cases:
            with self.subTest(args=args):
                s = t.Sweep(self, ["--tool", h.BIN] + args)
                self.assertEqual(s.finish(), 2, s.describe())
                self.assertIn(words, s.stderr)


class ResultTest(unittest.TestCase):
    def test_spoiled_pictures(self):
        library = t.shim(self, PAINT)
        tool = t.preloaded(self, library)
        # where the square goes, its size, the modes and their results
        cases = [((200, 200, 32), ["640x480x16", "800x600x32:LFB", "320x200x8"], ["wrong", "wrong", "right"]),
                 # The refresh-rate row: its text is judged too.
                 ((60, 130, 8), ["640x480x24"], ["wrong"])]
        for (x, y, n), modes, results in cases:
            with self.subTest(square=(x, y, n)):
                s = t.Sweep(self, ["--tool", tool] + modes,
                            env={"SHIM_X": str(x), "SHIM_Y": str(y), "SHIM_SIZE": str(n)})
                self.assertEqual(s.finish(), 1, s.describe())
                rows = s.rows()
                self.assertEqual([r["result"] for r in rows], results, rows)
                for row in rows:
                    if row["result"] != "wrong":
                        continue
                    self.assertTrue(0.8 * n * n < int(row["differing_pixels"]) <= n * n, row)
                    with open(os.path.join(s.out, row["diff"]), "rb") as f:
                        diff = png.decode(f.read())
                    marked = np.argwhere((diff == check.MARK).all(axis=-1))
                    self.assertEqual(len(marked), int(row["differing_pixels"]))
                    self.assertTrue(((marked[:, 0] >= y) & (marked[:, 0] < y + n) & (marked[:, 1] >= x)
                                     & (marked[:, 1] < x + n)).all(), marked[:5])
                self.assertRegex(s.stderr, r"\[1/\d\] %s window: wrong \(\d+ pixels differ" % modes[0])

    def test_palette_levels(self):
        s = t.Sweep(self, ["--tool", t.preloaded(self, t.shim(self, PALETTE)), "640x480x8", "640x480x16"])
        self.assertEqual(s.finish(), 1, s.describe())
        self.assertEqual([r["result"] for r in s.rows()], ["wrong", "right"])

    def test_small_keeps_what_is_to_be_seen(self):
        s = t.Sweep(self, ["--tool", t.preloaded(self, t.shim(self, PALETTE)), "--small", "640x480x8", "640x480x16"])
        self.assertEqual(s.finish(), 1, s.describe())
        with open(os.path.join(s.out, "report.json")) as f:
            document = json.load(f)
        validate(self, document)
        wrong, right = document["modes"]
        self.assertEqual((wrong["result"], right["result"]), ("wrong", "right"))
        self.assertEqual(sorted(os.listdir(os.path.join(s.out, "640x480x16"))),
                         ["TALVORIN.LOG", "console.txt", "thumb.png"])
        self.assertNotIn("picture", right["files"])
        for key in ("picture", "thumb", "diff"):
            self.assertTrue(os.path.isfile(os.path.join(s.out, wrong["files"][key])), key)
        with tarfile.open(s.out + ".tar.gz") as tar:
            names = tar.getnames()
        self.assertIn("report/640x480x8/TALVORIN.PNG", names)
        self.assertNotIn("report/640x480x16/TALVORIN.PNG", names)

    def test_another_mode_granted(self):
        # wrapper body, mode asked, granted column, words of the reason
        cases = [('exec @BIN@ 800 600 "$3" "$4"', "640x480x16", "800x600x16", "granted 800x600x16 window"),
                 ('exec @BIN@ "$1" "$2" 32 "$4"', "640x480x16", "640x480x32", "granted 640x480x32 window"),
                 ('exec @BIN@ "$1" "$2" "$3" BS', "640x480x16:LFB", "640x480x16", "window for 640x480x16 full"),
                 ('exec @BIN@ "$1" "$2" "$3" LFB', "640x480x16", "640x480x16:LFB", "full screen for"),
                 # A console verdict that names another mode than the log describes.
                 ('@BIN@ "$@" | sed "s,/16 (0h),/32 (0h),"; exit 1', "640x480x16", "640x480x32", "the log a frame")]
        for body, mode, granted, words in cases:
            with self.subTest(tool=body):
                s = t.Sweep(self, ["--tool", t.wrapper(self, body), mode])
                self.assertEqual(s.finish(), 1, s.describe())
                row = s.rows()[0]
                self.assertEqual((row["result"], row["granted"]), ("mismatch", granted), row)
                self.assertIn(words, row["reason"])
                with open(os.path.join(s.out, "index.html")) as f:
                    self.assertIn("<strong>%s</strong>" % granted, f.read())

    def test_runs_that_do_not_end_well(self):
        # tool body, result, words of the reason, status column, sweep status
        cases = [("exec sleep 600", "hung", "time limit of 2 s", "", 1),
                 ("kill -SEGV $$", "crashed", "SIGSEGV", "signal 11", 1),
                 # A run that fails is a fault of the mode like a hang or a crash, as JUnit and compare say.
                 ('@BIN@ "$@"; exit 3', "failed", "status 3", "3", 1),
                 ('echo "VESA videomode 640x480/16 (0h) test: OK."; exit 1', "failed", "no log", "1", 1),
                 # A run that cannot write its log (here a folder in its way) is not blamed for the wait.
                 ('mkdir TALVORIN.LOG; exec @BIN@ "$@"', "unjudged", "could not write its log", "", 3),
                 # A FIFO in the log's place keeps neither the tool nor the sweep waiting.
                 ('mkfifo TALVORIN.LOG; exec @BIN@ "$@"', "unjudged", "could not write its log", "", 3),
                 # A verdict, a log, and no window: nothing was checked, and the sweep says so.
                 ('SDL_VIDEODRIVER=dummy exec @BIN@ "$@"', "unjudged", "no window of the tool", "1", 3)]
        # Only the runs that end at the time limit (never ending, or no log to see their final wait
        # in) get a short one: a real run takes about 2 s on its own (100 vertical blanks), more on
        # a loaded machine. The sweeps run side by side.
        def limit(result, words):
            return "2" if result == "hung" or "could not write its log" in words else "30"
        sweeps = [t.Sweep(self, ["--tool", t.wrapper(self, body), "--timeout", limit(result, words), "640x480x16"])
                  for body, result, words, _, _ in cases]
        for (body, result, words, status, sweep_status), s in zip(cases, sweeps):
            with self.subTest(tool=body):
                self.assertEqual(s.finish(), sweep_status, s.describe())
                self.assertEqual(s.left_running(), [])
                row = s.rows()[0]
                self.assertEqual((row["result"], row["status"]), (result, status), row)
                self.assertIn(words, row["reason"])
                self.assertIn("[1/1] 640x480x16 window: " + result, s.stderr)

    def test_environment_of_the_caller(self):
        # SDL told to go elsewhere, and numbers with a decimal comma: neither reaches the results.
        locales = tempfile.mkdtemp(prefix="talvorin-locale-")
        self.addCleanup(shutil.rmtree, locales, True)
        made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(locales, "de_DE.UTF-8")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertIn(made.returncode, (0, 1), made.stdout)  # 1: warnings only
        env = {"SDL_VIDEODRIVER": "dummy", "SDL_VIDEO_CENTERED": "1", "LOCPATH": locales, "LC_ALL": "de_DE.UTF-8"}
        check_locale = subprocess.run(["/usr/bin/printf", "%.1f", "0.5"], stdout=subprocess.PIPE, text=True,
                                      env=dict(os.environ, **env), timeout=30)
        self.assertEqual(check_locale.stdout, "0,5")
        results = [libraries.result_on(m, (640, 480)) for m in ("640x480x16", "320x200x8:LFB")]
        s = t.Sweep(self, ["--tool", h.BIN, "640x480x16", "320x200x8:LFB"], env=env)
        self.assertEqual(s.finish(), libraries.exit_status(results), s.describe())
        self.assertEqual([row["result"] for row in s.rows()], results, s.rows())
        for row in s.rows():
            check_not_right(self, row)
            self.assertRegex(row["seconds"], r"^\d+\.\d{3}$")


class ScreenTest(unittest.TestCase):
    def test_another_window_on_top(self):
        # twm places the windows; the window on top covers the top left corner of the screen.
        with h.Xvfb(1024, 768) as x:
            desktop(self, x, 400, 100)
            alone = t.Sweep(self, ["--tool", h.BIN, "640x480x16", "1024x768x32:LFB", "800x600x24"],
                            display=x.display)
            self.assertEqual(alone.finish(), 0, alone.describe())
            # Two sweeps on one display at once: each judges only its own windows, whichever is on top.
            both = [t.Sweep(self, ["--tool", h.BIN, "320x200x8", "640x480x24", "800x600x16:LFB"],
                            display=x.display) for _ in range(2)]
            for s in both:
                self.assertIn(s.finish(), (0, 3), s.describe())
        self.assertEqual([r["result"] for r in alone.rows()], ["right"] * 3, alone.rows())
        self.assertIn("pixels on screen", alone.rows()[1]["reason"])
        for s in [alone] + both:
            for row in s.rows():
                with self.subTest(mode=row["mode"]):
                    if row["result"] == "unjudged":
                        # Covered all over, or covered anew while it was being captured.
                        self.assertRegex(row["reason"], "covered|kept changing")
                    else:
                        self.assertEqual(row["result"], "right", row)
                    if row["png"]:
                        with open(os.path.join(s.out, row["png"]), "rb") as f:
                            shown = png.decode(f.read())
                        # Never a pixel of the window on top in the picture.
                        self.assertFalse((shown == (255, 0, 255)).all(axis=-1).any())

    def test_compatibility_library(self):
        import displays
        directory, why = displays.compat_library()
        if directory is None:
            self.skipTest(why)
        tool = t.wrapper(self, 'LD_LIBRARY_PATH=%s exec @BIN@ "$@"' % directory)
        modes = ["640x480x8", "640x480x15", "640x480x16", "640x480x24", "640x480x32", "640x480x16:LFB",
                 "640x480x32:LFB"]
        # The four screens side by side, each with its own sweep.
        sweeps = []
        for depth in (15, 16, 24, 30):
            x = self.enterContext(h.Xvfb(640, 480, depth))
            sweeps.append((depth, t.Sweep(self, ["--tool", tool] + modes, display=x.display)))
        for depth, s in sweeps:
            with self.subTest(depth=depth):
                self.assertEqual(s.finish(), 0, s.describe())
                self.assertEqual([r["result"] for r in s.rows()],
                                 ["right", "refused", "right", "right", "right", "right", "right"], s.rows())

    def test_screen_of_colour_map_indices(self):
        # An 8-bit screen: the 8-bit mode's own colour map is not the one the screen shows without a
        # window manager that installs it, and other depths show only approximately.
        # The layer over SDL 2 opens no window at all on such a screen.
        expected = [libraries.window_result(m, 8, "unjudged") for m in ("640x480x8", "640x480x16")]
        with h.Xvfb(1024, 768, 8) as x:
            s = t.Sweep(self, ["--tool", h.BIN, "640x480x8", "640x480x16"], display=x.display)
            self.assertEqual(s.finish(), 3 if "unjudged" in expected else 0, s.describe())
        rows = s.rows()
        self.assertEqual([r["result"] for r in rows], expected)
        for row, words in zip(rows, ("colour map is not installed", "PseudoColor")):
            self.assertIn(words if row["result"] == "unjudged" else "status 4", row["reason"])

    def test_display_that_goes_away(self):
        first = t.Sweep(self, ["--tool", h.BIN, "320x200x8"])
        self.assertEqual(first.finish(), 0, first.describe())
        # The run is still on its way to the tool when the server goes: it must never get there,
        # since another server may take the display number meanwhile.
        slow = t.wrapper(self, 'sleep 3; : >"${0%/*}/started"; exec @BIN@ "$@"')
        with h.Xvfb(640, 480) as x:
            s = t.Sweep(self, ["--tool", slow, "640x480x16", "640x480x8", "640x480x24"], out=first.out,
                        display=x.display)
            self.assertTrue(s.wait_for("modes with"), s.describe())
            x.proc.kill()
            self.assertEqual(s.finish(), 2, s.describe())
        self.assertIn("went away; no report written, the old one is kept", s.stderr)
        self.assertEqual(s.left_running(), [])
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(slow), "started")),
                         "a run went on to the tool after its display was gone\n" + s.describe())
        self.assertEqual([r["mode"] for r in first.rows()], ["320x200x8"])
        self.assertEqual(sorted(os.listdir(first.dir)), ["report", "report.tar.gz", "tmp"])

    def test_display_that_never_answers(self):
        # A server that accepts connections and says nothing: the sweep gives up on it in time.
        silent = self.enterContext(xorg_dummy.SilentDisplay(150, 250))
        start = time.monotonic()
        s = t.Sweep(self, ["--tool", h.BIN, "640x480x16"], display=silent.display)
        self.assertEqual(s.finish(), 0, s.describe())
        self.assertLess(time.monotonic() - start, 60 * h.SLOW)
        self.assertIn("did not answer within 5 s; using a private Xvfb", s.stderr)
        self.assertEqual(s.rows()[0]["result"], "right")


class FilesTest(unittest.TestCase):
    def test_other_folders_are_never_replaced(self):
        def users_report(d):
            with open(os.path.join(d, "summary.csv"), "w") as f:
                f.write("mine\n")
            os.mkdir(os.path.join(d, "photos"))

        def users_archive(d):
            with open(d + ".tar.gz", "w") as f:
                f.write("mine\n")
        # what the user has at DIR, words of the refusal
        cases = [(users_report, "is not a report"), (users_archive, "not the archive")]
        for make, words in cases:
            with self.subTest(words=words):
                directory = tempfile.mkdtemp(prefix="talvorin-sweep-mine-")
                self.addCleanup(shutil.rmtree, directory, True)
                self.addCleanup(lambda d=directory: os.path.exists(d + ".tar.gz") and os.unlink(d + ".tar.gz"))
                make(directory)
                before = sorted(os.listdir(directory)), os.path.exists(directory + ".tar.gz")
                s = t.Sweep(self, ["--tool", h.BIN, "640x480x16"], out=directory)
                self.assertEqual(s.finish(), 2, s.describe())
                self.assertIn(words, s.stderr)
                self.assertEqual((sorted(os.listdir(directory)), os.path.exists(directory + ".tar.gz")), before)

    def test_names_of_any_characters(self):
        parent = tempfile.mkdtemp(prefix="talvorin-sweep-names-")
        self.addCleanup(shutil.rmtree, parent, True)
        for name in ("rep/", "new\nline\tand tab"):
            with self.subTest(name=name):
                out = os.path.join(parent, name)
                s = t.Sweep(self, ["--tool", h.BIN, "640x480x24"], out=out)
                self.assertEqual(s.finish(), 0, s.describe())
                base = name.rstrip("/")
                self.assertTrue(os.path.isfile(os.path.join(parent, base, "summary.csv")))
                with tarfile.open(os.path.join(parent, base + ".tar.gz")) as tar:
                    self.assertIn(base + "/640x480x24/TALVORIN.PNG", tar.getnames())
        self.assertEqual(sorted(os.listdir(parent)), sorted(["rep", "rep.tar.gz", "new\nline\tand tab",
                                                             "new\nline\tand tab.tar.gz"]))

    def test_old_report_stays_until_the_new_one_is_whole(self):
        slow = t.wrapper(self, 'sleep 2; exec @BIN@ "$@"')
        first = t.Sweep(self, ["--tool", h.BIN, "640x480x24"])
        self.assertEqual(first.finish(), 0, first.describe())
        second = t.Sweep(self, ["--tool", slow, "640x480x16"], out=first.out)
        self.assertTrue(second.wait_for("modes with"), second.describe())
        # A third sweep into the same folder meanwhile is turned away and touches nothing.
        third = t.Sweep(self, ["--tool", h.BIN, "800x600x16"], out=first.out)
        self.assertEqual(third.finish(), 2, third.describe())
        self.assertIn("another sweep is writing its report", third.stderr)
        self.assertEqual([r["mode"] for r in first.rows()], ["640x480x24"])
        self.assertEqual(second.finish(), 0, second.describe())
        self.assertEqual([r["mode"] for r in second.rows()], ["640x480x16"])
        self.assertEqual(sorted(os.listdir(first.out)), [".talvorin-sweep", "640x480x16", "index.html", "report.json",
                                                         "summary.csv"])
        with tarfile.open(first.out + ".tar.gz") as tar:
            self.assertIn("report/640x480x16/TALVORIN.PNG", tar.getnames())
            self.assertNotIn("report/640x480x24", tar.getnames())
        self.assertEqual(sorted(os.listdir(first.dir)), ["report", "report.tar.gz", "tmp"])

    def test_checker_that_dies(self):
        # The worker process that judges the pictures is killed while the runs go on.
        slow = t.wrapper(self, 'sleep 0.5; exec @BIN@ "$@"')
        modes = ["640x480x%d" % b for b in (8, 15, 16, 24, 32)]
        s = t.Sweep(self, ["--tool", slow] + modes)
        self.assertTrue(s.wait_for("[1/5]"), s.describe())
        sweep_pid = int(subprocess.run(["pgrep", "-s", str(s.proc.pid), "-f", "talvorin_sweep"], stdout=subprocess.PIPE,
                                       text=True).stdout.split()[0])
        with open("/proc/%d/cmdline" % sweep_pid, "rb") as f:
            command = f.read()
        workers = []
        for pid in subprocess.run(["pgrep", "-P", str(sweep_pid)], stdout=subprocess.PIPE,
                                  text=True).stdout.split():
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if f.read() == command:
                        workers.append(int(pid))
            except OSError:
                continue
        self.assertTrue(workers)
        os.kill(workers[0], signal.SIGKILL)
        self.assertEqual(s.finish(), 0, s.describe())
        self.assertEqual([r["result"] for r in s.rows()], [libraries.window_result(m) for m in modes])


class InterruptTest(unittest.TestCase):
    def test_ctrl_c_during_the_runs(self):
        tool = t.wrapper(self, 'sleep 0.7; exec @BIN@ "$@"')
        modes = ["640x480x%d" % b for b in (8, 15, 16, 24, 32)] + ["800x600x%d" % b for b in (8, 15, 16)]
        s = t.Sweep(self, ["--tool", tool] + modes)
        self.assertTrue(s.wait_for("[2/8]"), s.describe())
        os.killpg(s.proc.pid, signal.SIGINT)  # what a terminal sends to the foreground group
        self.assertEqual(s.finish(), 130, s.describe())
        self.assertEqual(s.left_running(), [])
        rows = s.rows()
        self.assertEqual([r["mode"] for r in rows], modes)
        done = [r for r in rows if r["result"] != "unjudged"]
        self.assertEqual([r["result"] for r in done], [libraries.window_result(r["mode"]) for r in done], rows)
        self.assertTrue(2 <= len(done) < 8, rows)
        self.assertEqual(rows[:len(done)], done)
        for row in rows[len(done):]:
            self.assertEqual(row["result"], "unjudged")
            self.assertIn("interrupted", row["reason"])
        with open(os.path.join(s.out, "index.html")) as f:
            self.assertIn("interrupted", f.read())
        self.assertEqual(sorted(os.listdir(s.dir)), ["report", "report.tar.gz", "tmp"])

    def test_ctrl_c_while_packing(self):
        # A pigz that takes its time, and says when it has started.
        bin_dir = tempfile.mkdtemp(prefix="talvorin-slow-pigz-")
        self.addCleanup(shutil.rmtree, bin_dir, True)
        with open(os.path.join(bin_dir, "pigz"), "w") as f:
            f.write("#!/bin/sh\n: >%s\nsleep 2\nexec %s \"$@\"\n" % (os.path.join(bin_dir, "packing"),
                                                            shutil.which("pigz")))
        os.chmod(os.path.join(bin_dir, "pigz"), 0o755)
        first = t.Sweep(self, ["--tool", h.BIN, "320x200x8"])
        self.assertEqual(first.finish(), 0, first.describe())
        s = t.Sweep(self, ["--tool", h.BIN, "640x480x16"], out=first.out,
                    env={"PATH": bin_dir + os.pathsep + os.environ["PATH"]})
        deadline = time.monotonic() + 120 * h.SLOW
        while not os.path.exists(os.path.join(bin_dir, "packing")) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(os.path.exists(os.path.join(bin_dir, "packing")), s.describe())
        os.killpg(s.proc.pid, signal.SIGINT)
        self.assertEqual(s.finish(), 130, s.describe())
        self.assertEqual([r["mode"] for r in s.rows()], ["640x480x16"])
        with tarfile.open(s.out + ".tar.gz") as tar:
            self.assertIn("report/640x480x16/TALVORIN.PNG", tar.getnames())


class CommandLineTest(unittest.TestCase):
    def test_refused(self):
        cases = [(["640x480"], "not a mode"), (["640x480x16:XYZ"], "not a mode"), (["0x480x16"], "65535"),
                 (["640x480x16", "640x480x16:bs"], "given twice"), (["--timeout", "0", "640x480x16"], "--timeout"),
                 (["--bogus"], "unrecognized arguments"), (["--out", ".", "640x480x16"], "of its own"),
                 (["--tool", "/nonexistent/talvorin", "640x480x16"], "not an executable"),
                 (["--retry", "-1", "640x480x16"], "--retry takes a whole number from 0 to 10"),
                 (["--retry", "11", "640x480x16"], "--retry takes"), (["--repeat", "0", "640x480x16"], "--repeat"),
                 (["--jobs", "0", "640x480x16"], "--jobs takes a whole number from 1 to 64"),
                 (["--jobs", "65", "640x480x16"], "--jobs"), (["--jobs", "2x", "640x480x16"], "--jobs"),
                 (["--expect", "", "640x480x16"], "--expect needs a file name")]
        for args, words in cases:
            with self.subTest(args=args):
                s = t.Sweep(self, (["--tool", h.BIN] if "--tool" not in args else []) + args)
                self.assertEqual(s.finish(), 2, s.describe())
                self.assertIn(words, s.stderr)
                self.assertFalse(os.path.exists(s.out))

    def test_help_and_version(self):
        for args, words in ((["--help"], "usage: %s [--out DIR]"), (["-h"], "usage: %s [--out DIR]"),
                            (["--version"], "%s 1.47"), (["-V"], "%s 1.47")):
            with self.subTest(args=args):
                run = subprocess.run([t.SWEEP] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     timeout=60, cwd=t.REPO)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(words % t.SWEEP, run.stdout)


class ReportWriting(unittest.TestCase):
    """The report's last step in the program itself, with a disk that fills up."""

    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="talvorin-sweep-full-")
        self.addCleanup(shutil.rmtree, self.parent, True)
        self.place = outdir.Place(os.path.join(self.parent, "report"))
        os.mkdir(self.place.out)
        for name, text in ((outdir.MARKER, outdir.MARKER_TEXT), ("summary.csv", "old\n")):
            with open(os.path.join(self.place.out, name), "w") as f:
                f.write(text)
        with open(self.place.archive, "w") as f:
            f.write("old archive\n")

    def write(self, fail):
        stage = tempfile.mkdtemp(prefix=".talvorin-sweep.new.", dir=self.parent)
        mode = (640, 480, 16, False)
        rec = record(mode, "640x480x16")
        rec.result, rec.reason, rec.status, rec.seconds = "right", "the picture is the model's", 1, 0.25
        argv = ["--tool", h.BIN, "--private", "640x480x16"]
        options, _ = cli.options(cli.parser("sweep").parse_args(["sweep"] + argv), argv)
        ctx = sweep.Context(options=options, prog="sweep", place=self.place, stop=Stop(), stage=stage)
        ctx.environment = environment.gather(":9", True, h.BIN, None, "no run was looked at", None, wait=1)
        saved = {}

        def full(*_a, **_k):
            raise OSError(28, "No space left on device")
        for module, name in fail:
            saved[(module, name)] = getattr(module, name)
            setattr(module, name, full)
        try:
            return sweep.write_report(ctx, [rec])
        finally:
            for (module, name), value in saved.items():
                setattr(module, name, value)
            for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(signum, signal.default_int_handler if signum == signal.SIGINT else signal.SIG_DFL)
            shutil.rmtree(stage, True)

    def test_a_full_disk_keeps_the_old_report(self):
        for fail in ([(report, "write_html")], [(outdir, "pack")], [(outdir, "fsync_path")]):
            with self.subTest(failing=fail[0][1]):
                self.assertEqual(self.write(fail), 2)
                with open(os.path.join(self.place.out, "summary.csv")) as f:
                    self.assertEqual(f.read(), "old\n")
                with open(self.place.archive) as f:
                    self.assertEqual(f.read(), "old archive\n")
                self.assertEqual(sorted(os.listdir(self.parent)), ["report", "report.tar.gz"])
        self.assertEqual(self.write([]), 0)
        self.assertEqual(self.sweep_rows(), ["640x480x16"])

    def sweep_rows(self):
        import csv
        with open(os.path.join(self.place.out, "summary.csv"), newline="") as f:
            return [r["mode"] for r in csv.DictReader(f)]


if __name__ == "__main__":
    h.main()
