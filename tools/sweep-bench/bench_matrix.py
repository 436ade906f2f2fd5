#!/usr/bin/python3
"""Generated sweep bundles, and the figures of collect and matrix over them.

    tools/sweep-bench/bench_matrix.py [--bundles 1000] [--alike] [--render N] [--keep DIR]

Writes N bundles of the 31 default modes (report.json in a folder, packed as
.tar.gz as a user sends it) spread over X servers, SDL libraries and screen
depths, half of them with the newer facts of the stack (one in twenty of those
with a preloaded library), one in twenty a rerun of the one before; then
prints: collect of all of them into a new database (time, peak memory), of one
more bundle into the full database as its own process, of all of them again,
and of 500 in one process; matrix's time and peak memory; the pages' sizes;
and the median time headless Chromium takes to open and draw the overview and
the largest pages, beside that of an empty page.
make_report() and write_bundle() also serve the tests as their fixtures.
"""
import argparse
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

# The package beside this folder.
TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TOOLS)
from talvorin_sweep.results import Result, sweep_status, totals  # noqa: E402

# The kinds a generated bundle draws from, and how often.
DRAWN = (("right", 80), ("wrong", 4), ("mismatch", 2), ("refused", 6), ("failed", 2), ("hung", 1), ("crashed", 1),
         ("unjudged", 4))
DEFAULT_MODES = ["320x200x8"] + ["%sx%d%s" % (size, bpp, kind) for size in ("640x480", "800x600", "1024x768")
                                 for bpp in (8, 15, 16, 24, 32) for kind in ("", ":LFB")]
SERVERS = [("The X.Org Foundation", 12101007, "1.21.1.7"), ("The X.Org Foundation", 12013000, "1.20.13"),
           ("Xwayland", 12200001, None)]
LIBRARIES = [("/usr/lib/x86_64-linux-gnu/libSDL-1.2.so.0.11.4", "1.2.15", False),
             ("/usr/local/lib/libSDL-1.2.so.0", "1.2.68", True)]
DEPTHS = [(24, ["0xff0000", "0xff00", "0xff"]), (16, ["0xf800", "0x7e0", "0x1f"])]


def parse_mode(name):
    size, _, kind = name.partition(":")
    width, height, bpp = (int(v) for v in size.split("x"))
    return {"width": width, "height": height, "bpp": bpp, "full_screen": kind == "LFB"}


def folder_of(name):
    return name.replace(":", "_")


def _figure(value, ticks):
    return {"value": value, "ticks": ticks, "below_resolution": ticks is not None and ticks < 10}


def make_run(result, name, folder, rng=None):
    """One run's fields, consistent with `result` as the sweep would write them."""
    rng = rng or random.Random(0)
    asked = parse_mode(name)
    base = {"log": folder + "/TALVORIN.LOG", "console": folder + "/console.txt", "stderr": folder + "/stderr.txt"}
    none = _figure(None, None)
    if result in ("hung", "crashed"):
        signal = 11 if result == "crashed" else None
        reason = "crashed: signal 11 (SIGSEGV)" if signal else "hung: ended after the time limit of 60 s"
        return {"result": result, "reason": reason, "status": None, "signal": signal, "verdict": None,
                "granted": None, "differing_pixels": None, "refresh": None, "fps": none, "mb_s": none,
                "seconds": 60.0 if result == "hung" else round(rng.uniform(0.1, 0.5), 3), "files": base}
    if result in ("refused", "failed"):
        status = 4 if result == "refused" else 3
        return {"result": result, "reason": "the mode was not set (status %d)" % status, "status": status,
                "verdict": "failed.", "granted": None, "differing_pixels": None, "refresh": None, "fps": none,
                "mb_s": none, "seconds": round(rng.uniform(0.05, 0.2), 3), "files": base}
    granted = dict(asked)
    if result == "mismatch":
        granted["bpp"] = 32 if asked["bpp"] != 32 else 16
    ticks = rng.randint(2, 40) if rng.random() < 0.2 else rng.randint(200, 3000)
    fps = round(100 * 1000 / ticks, 1)
    speed_ticks = rng.randint(5, 2000)
    hz = round(rng.uniform(59.5, 60.5), 1)
    files = dict(base, picture=folder + "/TALVORIN.PNG", thumb=folder + "/thumb.png", window=folder + "/window.txt")
    reason, differing = "", 0
    if result == "wrong":
        differing = rng.randint(1, asked["width"] * asked["height"])
        reason = "%d pixels differ, within x 0..%d, y 0..%d" % (differing, asked["width"] - 1, asked["height"] - 1)
        files["diff"] = folder + "/diff.png"
    elif result == "mismatch":
        differing = None
        reason = "granted %dx%dx%d, not %s" % (granted["width"], granted["height"], granted["bpp"], name)
    elif result == "scaled":
        reason = ("shown scaled 2x to %dx%d at 0,32 on a %dx%d screen; the display's resolution was not changed"
                  % (2 * asked["width"], 2 * asked["height"], 2 * asked["width"], 2 * asked["height"] + 64))
    elif result == "unjudged":
        differing = None
        reason = "the window is covered by another"
        del files["picture"], files["thumb"]
    return {"result": result, "reason": reason, "status": 0, "verdict": "OK.", "granted": granted,
            "differing_pixels": differing,
            "refresh": {"text": "Measured refresh rate = %.1f Hz" % hz, "hz": hz, "ticks": int(100000 / hz)},
            "fps": _figure(fps, ticks), "mb_s": _figure(round(rng.uniform(5, 4000)), speed_ticks),
            "seconds": round(rng.uniform(0.2, 1.5), 3), "files": files}


def make_stack(index=0, preload=None):
    """The environment's facts of the stack a sweep ran on, as newer sweeps write them."""
    adapter = {"slot": "0000:00:02.0", "vendor_id": "0x8086", "device_id": "0x%04x" % (0x9a49 + index % 2),
               "subsystem": None, "vendor": "Example Graphics", "device": "Example GPU %d" % (index % 2),
               "driver": "i915", "boot_vga": True}
    return {"adapters": [adapter], "x_driver": {"name": "modesetting", "version": "1.21.1", "source": "log"},
            "window_manager": {"name": "Openbox", "pid": 4242, "program": "/usr/bin/openbox", "how": "ewmh"},
            "libraries": [{"path": preload, "preloaded": True}] if preload else []}


def make_report(index=0, results=None, modes=None, waited=False, claimed=False, server=None, library=None,
                depth=None, started=None, stack=None, rerun_of=None):
    """A whole report.json. `results` maps mode name to result (default: mostly right,
    drawn from `index`); server, library and depth pick from the tables above; `stack`
    adds make_stack()'s facts to the environment; `rerun_of` is the report it ran again."""
    rng = random.Random(index)
    modes = modes or DEFAULT_MODES
    results = results or {}
    vendor, release, version = SERVERS[index % len(SERVERS) if server is None else server]
    path, sdl_version, compat = LIBRARIES[index // 3 % len(LIBRARIES) if library is None else library]
    bits, masks = DEPTHS[index // 6 % len(DEPTHS) if depth is None else depth]
    started = started or "2026-%02d-%02dT%02d:%02d:00+00:00" % (1 + index // 600 % 12, 1 + index // 24 % 28,
                                                                 index % 24, index % 60)
    entries = []
    for name in modes:
        result = results.get(name) or rng.choices([k for k, _ in DRAWN], weights=[w for _, w in DRAWN])[0]
        folder = folder_of(name)
        entry = dict(make_run(result, name, folder, rng), mode=name, folder=folder, asked=parse_mode(name))
        if claimed:
            entry["claimed_refresh_hz"] = 60.0
        if waited:
            entry["waited"] = make_run(result, name, folder + "/waited", rng)
        entries.append(entry)
    doc = {"format": {"name": "talvorin-sweep-report", "version": 1},
           "sweep": {"version": "2.0", "command": ["talvorin-sweep", "--out", "report"]},
           "started": started, "duration_s": round(sum(e["seconds"] or 0 for e in entries) + 1.5, 3),
           "exit_status": sweep_status(Result.of(r["result"]) for e in entries for r in (e, e.get("waited") or e)),
           "options": {"out": "report", "tool": "/usr/bin/talvorin", "waited": waited, "private": index % 2 == 0,
                       "timeout_s": 60, "modes": list(modes), "display_modes": claimed, "screen": None,
                       "small": False, "baseline": None, "rerun": None, "junit": None, "share": None},
           "environment": {
               "date": started, "host": "host-%d" % (index % 50),
               "kernel": {"name": "Linux", "release": "6.1.0-%d-amd64" % (index % 20), "version": "#1 SMP",
                          "machine": "x86_64"},
               "cpu": {"model": "Example CPU %d" % (index % 7), "count": 4 + index % 13},
               "x_server": {"vendor": vendor, "release": release, "version": version, "protocol": "11.0"},
               "display": {"name": ":%d" % (index % 10), "private": index % 2 == 0,
                           "screen": {"width": 1920, "height": 1080, "depth": bits,
                                      "visual": {"class": "TrueColor", "id": "0x21", "bits_per_rgb": 8,
                                                 "masks": masks}}},
               "sdl": {"path": path, "version": sdl_version, "compatibility": compat},
               "tool": {"path": "/usr/bin/talvorin", "version": "1.47"}},
           "totals": totals(e["result"] for e in entries), "modes": entries}
    if stack:
        doc["environment"].update(stack)
    if rerun_of is not None:
        doc["rerun_of"] = {"started": rerun_of["started"], "host": rerun_of["environment"]["host"]}
    if waited:
        doc["waited_totals"] = totals(e["waited"]["result"] for e in entries)
    return doc


def write_bundle(directory, name, doc, archive=True):
    """name/report.json under `directory`, and name.tar.gz holding it when `archive`; the path a user would hand over."""
    folder = os.path.join(directory, name)
    os.makedirs(folder, exist_ok=True)
    data = json.dumps(doc, indent=1).encode()
    with open(os.path.join(folder, "report.json"), "wb") as f:
        f.write(data)
    if not archive:
        return folder
    path = folder + ".tar.gz"
    with tarfile.open(path, "w:gz", compresslevel=1) as tar:
        info = tarfile.TarInfo(name + "/report.json")
        info.size, info.mtime = len(data), 0
        tar.addfile(info, io.BytesIO(data))
    return path


def _module(name):
    return [sys.executable, "-B", "-m", "talvorin_sweep." + name]


def _timed(argv):
    """Seconds and peak memory (MB) of one process (the largest of it and its workers; a process
    started keeps its parent's peak, so this one holds little)."""
    start = time.perf_counter()
    with open(os.devnull, "w") as null:
        proc = subprocess.Popen(argv, stdout=null, stderr=subprocess.PIPE, text=True,
                                env=dict(os.environ, PYTHONPATH=TOOLS))
        # Read while it runs, so a full pipe cannot stop it; wait4 gives its own peak memory.
        err = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    took = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(argv[:3]), proc.returncode, err.strip()))
    return took, usage.ru_maxrss / 1024


CHROMIUM = shutil.which("chromium")


def render(page, work, rounds=3):
    """Median seconds of headless Chromium opening `page` and taking a screenshot of it, and of an
    empty page (what starting Chromium costs alone)."""
    def once(path):
        profile = tempfile.mkdtemp(dir=work)
        start = time.perf_counter()
        subprocess.run([CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                        "--user-data-dir=" + profile, "--window-size=1920,1080",
                        "--screenshot=" + os.path.join(profile, "shot.png"), "file://" + path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        took = time.perf_counter() - start
        shutil.rmtree(profile, True)
        return took
    empty = os.path.join(work, "empty.html")
    with open(empty, "w") as f:
        f.write("<!DOCTYPE html><title>-</title><p>-</p>\n")
    return (sorted(once(page) for _ in range(rounds))[rounds // 2],
            sorted(once(empty) for _ in range(rounds))[rounds // 2])


def main():
    parser = argparse.ArgumentParser(description="collect and matrix over generated bundles")
    parser.add_argument("--bundles", type=int, default=1000)
    parser.add_argument("--keep", help="leave the bundles, database and pages in this new folder")
    parser.add_argument("--alike", action="store_true", help="every bundle of one stack, so one group")
    parser.add_argument("--render", type=int, default=3, metavar="N",
                        help="pages of the largest to open in headless Chromium (0: none)")
    args = parser.parse_args()
    if args.bundles < 2:
        parser.error("--bundles takes 2 or more")
    work = args.keep or tempfile.mkdtemp(prefix="talvorin-bench-matrix-")
    os.makedirs(work, exist_ok=args.keep is None)
    try:
        start = time.perf_counter()
        bundles = os.path.join(work, "bundles")
        # One in two with the newer stack facts (one in ten of those with a preloaded library),
        # and one in twenty a rerun of the bundle made just before it.
        # With --alike, every bundle ran on one stack: one group, split over pages.
        doc, paths = None, []
        for i in range(args.bundles):
            stack = make_stack(i, "/tmp/libfault.so" if i % 20 == 1 else None) if i % 2 and not args.alike else None
            rerun = doc if i % 20 == 19 else None
            alike = dict(server=0, library=0, depth=0) if args.alike else {}
            doc = make_report(i, stack=stack, rerun_of=rerun, **alike)
            if rerun is not None:
                doc["environment"]["host"] = rerun["environment"]["host"]
                doc["rerun_of"]["host"] = rerun["environment"]["host"]
            paths.append(write_bundle(bundles, "sweep-%05d" % i, doc))
        doc = None
        print("generated %d bundles of %d modes in %.2f s" % (len(paths), len(DEFAULT_MODES),
                                                             time.perf_counter() - start))
        db, page = os.path.join(work, "bundles.db"), os.path.join(work, "pages", "matrix.html")
        os.makedirs(os.path.dirname(page))
        took, memory = _timed(_module("collect") + ["--db", db] + paths[:-1])
        print("collect of %d bundles in one call: %.2f s (%.2f ms a bundle), %.0f MB" % (
            len(paths) - 1, took, 1000 * took / (len(paths) - 1), memory))
        took, memory = _timed(_module("collect") + ["--db", db, paths[-1]])
        print("collect of one more bundle into the full database, a process of its own: %.3f s" % took)
        took, memory = _timed(_module("collect") + ["--db", db] + paths)
        print("collect of all %d again (each stored already, so not checked again): %.2f s" % (len(paths), took))
        alone = paths[:min(len(paths), 500)]
        took, _ = _timed(_module("collect") + ["--jobs", "1", "--db", os.path.join(work, "alone.db")] + alone)
        print("collect of %d into a new database in one process (--jobs 1): %.2f s (%.2f ms a bundle)" % (
            len(alone), took, 1000 * took / len(alone)))
        took, memory = _timed(_module("matrix") + ["--db", db, "--out", page])
        written = sorted((os.path.getsize(os.path.join(os.path.dirname(page), name)), name)
                         for name in os.listdir(os.path.dirname(page)))
        print("matrix of %d bundles x %d modes: %.2f s, %.0f MB; database %.1f MB" % (
            len(paths), len(DEFAULT_MODES), took, memory, os.path.getsize(db) / 1e6))
        print("pages: %d, %.1f MB in all; the largest %s of %.2f MB; the overview %.2f MB" % (
            len(written), sum(size for size, _ in written) / 1e6, written[-1][1], written[-1][0] / 1e6,
            os.path.getsize(page) / 1e6))
        if args.render and CHROMIUM is None:
            print("chromium is not installed: no render times")
        elif args.render:
            shown = [(os.path.getsize(page), os.path.basename(page))]
            shown += [w for w in written[::-1] if w[1] != shown[0][1]][:args.render]
            for size, name in shown:
                took, empty = render(os.path.join(os.path.dirname(page), name), work)
                print("chromium: %s (%.2f MB) opened and drawn in %.2f s (an empty page: %.2f s)" % (
                    name, size / 1e6, took, empty))
    finally:
        if not args.keep:
            shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
