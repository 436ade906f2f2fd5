#!/usr/bin/python3
"""Generated sweep bundles, and the figures of collect and matrix over them.

    tools/sweep-bench/bench_matrix.py [--bundles 1000] [--keep DIR]

Writes N bundles of the 31 default modes (report.json in a folder, packed as
.tar.gz as a user sends it) spread over X servers, SDL libraries and screen
depths, then prints: collect of all of them into a new database, collect of one
more bundle into the full database as its own process, and matrix of the page.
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


def make_report(index=0, results=None, modes=None, waited=False, claimed=False, server=None, library=None,
                depth=None, started=None):
    """A whole report.json. `results` maps mode name to result (default: mostly right,
    drawn from `index`); server, library and depth pick from the tables above."""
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
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=dict(os.environ, PYTHONPATH=TOOLS))
    took = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(argv[:3]), done.returncode, done.stderr.strip()))
    return took


def main():
    parser = argparse.ArgumentParser(description="collect and matrix over generated bundles")
    parser.add_argument("--bundles", type=int, default=1000)
    parser.add_argument("--keep", help="leave the bundles, database and page in this new folder")
    args = parser.parse_args()
    if args.bundles < 2:
        parser.error("--bundles takes 2 or more")
    work = args.keep or tempfile.mkdtemp(prefix="talvorin-bench-matrix-")
    os.makedirs(work, exist_ok=args.keep is None)
    try:
        start = time.perf_counter()
        paths = [write_bundle(os.path.join(work, "bundles"), "sweep-%04d" % i, make_report(i))
                 for i in range(args.bundles)]
        print("generated %d bundles of %d modes in %.2f s" % (len(paths), len(DEFAULT_MODES),
                                                             time.perf_counter() - start))
        db, page = os.path.join(work, "bundles.db"), os.path.join(work, "matrix.html")
        took = _timed(_module("collect") + ["--db", db] + paths[:-1])
        print("collect of %d bundles in one call: %.2f s (%.1f ms a bundle)" % (len(paths) - 1, took,
                                                                              1000 * took / (len(paths) - 1)))
        took = _timed(_module("collect") + ["--db", db, paths[-1]])
        print("collect of one more bundle into the full database, a process of its own: %.3f s" % took)
        took = _timed(_module("collect") + ["--db", db, paths[-1]])
        print("the same bundle again (stored once): %.3f s" % took)
        took = _timed(_module("matrix") + ["--db", db, "--out", page])
        print("matrix of %d bundles x %d modes: %.2f s, page %.1f MB, database %.1f MB" % (
            len(paths), len(DEFAULT_MODES), took, os.path.getsize(page) / 1e6, os.path.getsize(db) / 1e6))
    finally:
        if not args.keep:
            shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
