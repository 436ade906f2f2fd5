#!/usr/bin/python3
"""Where a sweep ran: the X server and screen of real servers, bounded on a display
that never answers; the SDL library a running tool really mapped (also one put in
its way by LD_LIBRARY_PATH) and that file's own version, bounded when loading it
hangs; the whole part valid against the report's schema."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import types
import unittest

import sweeptest as t
import libraries
import xorg_dummy
from talvorin_sweep import environment, intake, logfacts, xserver

BIN = os.environ.get("TALVORIN_BIN", "")

SCREENS = [  # (size and depth, visual class, red/green/blue masks, significant bits of a colour)
    ((1024, 768, 16), "TrueColor", ["0xf800", "0x7e0", "0x1f"], 8),
    ((800, 600, 24), "TrueColor", ["0xff0000", "0xff00", "0xff"], 8),
    ((640, 480, 30), "TrueColor", ["0x3ff00000", "0xffc00", "0x3ff"], 10),
    ((640, 480, 8), "PseudoColor", ["0x0", "0x0", "0x0"], 8),
]


def environment_validator():
    try:
        import jsonschema
    except ImportError:
        return None
    schema = intake.schema()
    part = dict(schema["$defs"]["environment"], **{"$defs": schema["$defs"]})
    return jsonschema.Draft202012Validator(part, format_checker=jsonschema.FormatChecker())


def project_version():
    with open(os.path.join(t.REPO, "CMakeLists.txt")) as f:
        return re.search(r"project\(talvorin VERSION ([\d.]+)", f.read()).group(1)


class Tool:
    """The tool waiting at its first key under SDL's dummy driver, so its mappings can be read."""

    def __init__(self, env=None):
        self.directory = tempfile.mkdtemp(prefix="talvorin-env-")
        run_env = dict(os.environ, SDL_VIDEODRIVER="dummy", **(env or {}))
        self.proc = subprocess.Popen([BIN, "320", "200", "8", "BS"], cwd=self.directory, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=run_env)
        deadline = time.monotonic() + 30
        # The log's first line is written once the library is mapped and started.
        while time.monotonic() < deadline and self.proc.poll() is None and not self.log():
            time.sleep(0.02)

    def log(self):
        try:
            with open(os.path.join(self.directory, "TALVORIN.LOG"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait(10)
        self.proc.stdin.close()
        shutil.rmtree(self.directory, True)


def linked_sdl(binary, env=None):
    """The file the dynamic linker resolves libSDL-1.2.so.0 to for `binary`."""
    done = subprocess.run(["ldd", binary], stdout=subprocess.PIPE, text=True, timeout=30,
                          env=dict(os.environ, **(env or {})))
    m = re.search(r"libSDL-1\.2\.so\.0 => (\S+)", done.stdout)
    return os.path.realpath(m.group(1)) if m else None


class EnvironmentTest(unittest.TestCase):
    def test_host(self):
        facts = environment.host_facts()
        self.assertEqual(facts["kernel"]["release"], os.uname().release)
        self.assertEqual(facts["cpu"]["count"], os.cpu_count())
        self.assertTrue(facts["cpu"]["model"])

    def test_screens(self):
        if shutil.which("Xvfb") is None:
            self.skipTest("Xvfb is not installed")
        for (width, height, depth), visual, masks, bits in SCREENS:
            with self.subTest(depth=depth), xorg_dummy.Xvfb(width, height, depth) as server:
                x_server, screen, why = environment.x_facts(server.display)
                self.assertIsNone(why)
                self.assertEqual(x_server["vendor"], "The X.Org Foundation")
                # The X.Org release number (MMmmppss) and the version it stands for.
                major, minor, patch = (int(v) for v in x_server["version"].split(".")[:3])
                self.assertEqual(x_server["release"] // 1000, major * 10000 + minor * 100 + patch)
                self.assertEqual(x_server["protocol"], "11.0")
                self.assertEqual((screen["width"], screen["height"], screen["depth"]), (width, height, depth))
                self.assertEqual(screen["visual"]["class"], visual)
                self.assertEqual(screen["visual"]["masks"], masks)
                self.assertEqual(screen["visual"]["bits_per_rgb"], bits)
                self.assertRegex(screen["visual"]["id"], r"^0x[0-9a-f]+$")
                # The sweep's own connection tells the same.
                with xserver.Connection(server.display) as conn:
                    self.assertEqual(environment.x_facts("unused", conn=conn), (x_server, screen, None))

    def test_display_that_never_answers(self):
        validator = environment_validator()
        with xorg_dummy.SilentDisplay() as silent:
            start = time.monotonic()
            env = environment.gather(silent.display, False, "/nowhere/talvorin", wait=1.0)
            took = time.monotonic() - start
        self.assertLess(took, 10)
        self.assertIsNone(env["x_server"])
        self.assertIsNone(env["display"]["screen"])
        self.assertIn("did not answer", env["missing"]["x_server"])
        if validator:
            self.assertEqual([e.message for e in validator.iter_errors(env)], [])

    def test_library_of_a_running_tool(self):
        if not BIN:
            self.skipTest("TALVORIN_BIN is not set")
        copy = tempfile.mkdtemp(prefix="talvorin-lib-")
        self.addCleanup(shutil.rmtree, copy, True)
        shutil.copy(linked_sdl(BIN), os.path.join(copy, "libSDL-1.2.so.0"))
        cases = [("the system's library", {}), ("a copy first on LD_LIBRARY_PATH", {"LD_LIBRARY_PATH": copy})]
        validator = environment_validator()
        for label, env in cases:
            with self.subTest(label), Tool(env) as tool:
                self.assertIsNone(tool.proc.poll(), "the tool ended before it was looked at")
                sdl, why = environment.sdl_of_process(tool.proc.pid)
                self.assertIsNone(why)
                self.assertEqual(os.path.realpath(sdl["path"]), linked_sdl(BIN, env))
                self.assertIs(sdl["compatibility"], libraries.over_sdl2(linked_sdl(BIN, env)))
                self.assertRegex(sdl["version"], r"^1\.2\.\d+$")
                version = logfacts.tool_version(tool.log())
                self.assertEqual(version, project_version())
                # What a run shows: a library from outside the system's folders is listed, not as
                # preloaded; the log names SDL's video driver.
                seen = environment.Seen()
                seen.look(None, tool.proc.pid, tool.log())
                copied = [os.path.join(copy, "libSDL-1.2.so.0")] if env else []
                self.assertEqual(list(seen.libraries.items()), [(os.path.realpath(p), False) for p in copied])
                self.assertEqual(seen.video_driver, "dummy")
                if validator and shutil.which("Xvfb"):
                    runner = types.SimpleNamespace(library=environment.sdl_files(tool.proc.pid), seen=seen)
                    with xorg_dummy.Xvfb(640, 480, 24) as server:
                        env_doc = environment.gather(server.display, True, BIN, sdl, why, version, runner=runner)
                    # Xvfb drives no video hardware; no window manager runs, and no window was shown.
                    expected = {"x_driver", "window_manager"} | ({"sdl2"} if env_doc["sdl"]["sdl2"] is None else set())
                    self.assertEqual(set(env_doc["missing"]), expected, env_doc["missing"])
                    self.assertIn("Xvfb", env_doc["missing"]["x_driver"])
                    self.assertEqual(env_doc["sdl"]["video_driver"], "dummy")
                    self.assertEqual([e.message for e in validator.iter_errors(env_doc)], [])
        if shutil.which("pkg-config"):
            built_for = subprocess.run(["pkg-config", "--modversion", "sdl"], stdout=subprocess.PIPE, text=True,
                                       timeout=30).stdout.strip()
            if built_for:
                self.assertEqual(environment.sdl_version(linked_sdl(BIN))[0], built_for)

    def test_sdl_over_sdl2(self):
        # A process that maps SDL 2 beside the 1.2 library runs the compatibility layer.
        child = "import ctypes, sys, time\nfor name in sys.argv[1:]: ctypes.CDLL(name)\nprint(flush=True)\ntime.sleep(30)"
        for names, compatibility in ((["libSDL-1.2.so.0"], False), (["libSDL-1.2.so.0", "libSDL2-2.0.so.0"], True)):
            with self.subTest(names=names):
                proc = subprocess.Popen([t.PYTHON, "-c", child] + names, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                try:
                    proc.stdout.readline()
                    if proc.poll() is not None:
                        self.skipTest("cannot load %s: %s" % (names, proc.stderr.read().decode(errors="replace")))
                    path, found = environment.sdl_library(proc.pid)
                    self.assertTrue(os.path.basename(path).startswith("libSDL-1.2.so"), path)
                    # The system's library alone may be the layer itself (Debian 13's is).
                    self.assertIs(found, compatibility or libraries.over_sdl2(path))
                finally:
                    proc.kill()
                    proc.communicate(timeout=10)

    def test_version_of_files_that_are_not_sdl(self):
        compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
        directory = tempfile.mkdtemp(prefix="talvorin-lib-")
        self.addCleanup(shutil.rmtree, directory, True)
        cases = [("not a library", os.path.join(directory, "libSDL-1.2.so.0"), "failed")]
        with open(cases[0][1], "w") as f:
            f.write("text\n")
        if compiler:
            source = os.path.join(directory, "hang.c")
            with open(source, "w") as f:
                f.write("#include <unistd.h>\n__attribute__((constructor)) static void hang(void) { for (;;) pause(); }\n")
            hang = os.path.join(directory, "libhang.so")
            subprocess.run([compiler, "-shared", "-fPIC", "-o", hang, source], check=True, timeout=60)
            cases.append(("a library whose loading never returns", hang, "did not finish"))
        for label, path, words in cases:
            with self.subTest(label):
                start = time.monotonic()
                version, why = environment.sdl_version(path, wait=1.0)
                self.assertLess(time.monotonic() - start, 10)
                self.assertIsNone(version)
                self.assertIn(words, why)

    def test_looked_at_as_soon_as_started(self):
        # The sweep asks right after starting the tool, before its libraries may be mapped.
        if not BIN:
            self.skipTest("TALVORIN_BIN is not set")
        directory = tempfile.mkdtemp(prefix="talvorin-env-")
        self.addCleanup(shutil.rmtree, directory, True)
        with subprocess.Popen([BIN, "320", "200", "8", "BS"], cwd=directory, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=dict(os.environ, SDL_VIDEODRIVER="dummy")) as proc:
            try:
                sdl, why = environment.sdl_of_process(proc.pid)
            finally:
                proc.kill()
        self.assertIsNone(why)
        self.assertEqual(os.path.realpath(sdl["path"]), linked_sdl(BIN))

    def test_process_without_sdl(self):
        proc = subprocess.Popen(["sleep", "30"])
        try:
            start = time.monotonic()
            sdl, why = environment.sdl_of_process(proc.pid, wait=0.5)
            self.assertLess(time.monotonic() - start, 5)
        finally:
            proc.kill()
            proc.wait(10)
        self.assertIsNone(sdl)
        self.assertIn("no SDL 1.2 library", why)


if __name__ == "__main__":
    unittest.main(verbosity=2)
