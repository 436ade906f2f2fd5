#!/usr/bin/python3
"""The stack a sweep ran on: display adapters read from a sysfs tree and a PCI id
list the test writes; the X server's video driver from a real Xorg's log (and
from logs the test writes), none for Xvfb; the libraries a real process mapped
that are not the system's, preloaded ones marked; the SDL 2 file's own version;
and, from real runs of the tool, the window manager (twm through the frame it
owns, openbox through its EWMH name) and a preloaded shim, so that a clean run
and a preloaded one tell their environments apart."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import sweeptest as t
import harness as h
# Before scaled, which puts the hostile tests' folder, with a test_environment of its own, on the path.
from test_environment import environment_validator
import scaled
import xorg_dummy
from talvorin_sweep import environment, logfacts
from talvorin_sweep.runs import Runner, Stop

# Device folders of a sysfs tree: slot, class, vendor, device, subsystem (vendor, device) or None,
# driver or None, boot_vga or None.
DEVICES = [
    ("0000:00:02.0", "0x030000", "0x8086", "0x46a6", ("0x17aa", "0x22e4"), "i915", "1"),
    ("0000:01:00.0", "0x030200", "0x10de", "0x25a2", None, None, None),
    ("10000:e1:00.0", "0x038000", "0x1002", "0x46a6", ("0x1002", "0x0124"), "amdgpu", "0"),
    ("0000:00:1f.3", "0x040300", "0x8086", "0x51c8", None, "snd_hda_intel", None),
]

# The shape of the real list: vendors, their devices, subsystems below those, then the classes;
# one device id under two vendors.
PCI_IDS = """# comment
1002  Advanced Micro Devices, Inc. [AMD/ATI]
\t46a6  Some Radeon
\t\t1002 0124  A subsystem, not a device
10de  NVIDIA Corporation
\t25a2  GA107M [GeForce RTX 3050 Mobile]
8086  Intel Corporation
\t46a6  Alder Lake-P GT2 [Iris Xe Graphics]
\t51c8  Alder Lake PCH-P High Definition Audio Controller
C 03  Display controller
\t00  VGA compatible controller
\t02  3D controller
"""

# Xorg logs: the lines that matter, among others of the same shape.
LOG_HEAD = """[    10.1] (II) LoadModule: "glx"
[    10.1] (II) Module glx: vendor="X.Org Foundation"
[    10.1] \tcompiled for 1.21.1.7, module version = 1.0.0
[    10.1] \tABI class: X.Org Server Extension, version 10.0
"""
PROBED = LOG_HEAD + """[    10.2] (II) LoadModule: "modesetting"
[    10.2] (II) Module modesetting: vendor="X.Org Foundation"
[    10.2] \tcompiled for 1.21.1.7, module version = 1.21.1
[    10.2] \tModule class: X.Org Video Driver
[    10.2] (II) LoadModule: "fbdev"
[    10.2] (II) Module fbdev: vendor="X.Org Foundation"
[    10.2] \tcompiled for 1.21.1.3, module version = 0.5.0
[    10.2] \tModule class: X.Org Video Driver
[    10.3] (II) modeset(0): using drv /dev/dri/card0
[    10.3] (II) UnloadModule: "fbdev"
"""
TWO_LEFT = PROBED.replace('(II) UnloadModule: "fbdev"', "(II) FBDEV(0): nothing unloaded").replace(
    "modeset(0): using", "modeset(1): using")
LOGS = [  # label, log, (name, version) or None
    ("a probed driver unloaded", PROBED, ("modesetting", "1.21.1")),
    ("the driver of the first screen of two loaded", TWO_LEFT, ("fbdev", "0.5.0")),
    ("only an extension", LOG_HEAD, None),
]

SHIM = "/* A preloaded library that changes nothing. */\nint talvorin_stack_shim;\n"


def compile_library(test, directory, name, source="int talvorin_stack_test;\n"):
    path = os.path.join(directory, name)
    with open(path + ".c", "w") as f:
        f.write(source)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", path, path + ".c"], check=True, timeout=120)
    return path


def known_library(soname):
    """The file the dynamic linker's cache gives for `soname` in this process's own library folder
    (not another architecture's), or None."""
    with open("/proc/self/maps") as f:
        libc = next(line.split()[-1] for line in f if re.search(r"/libc[.-][^/]*so", line))
    folder = os.path.dirname(os.path.realpath(libc))
    listed = subprocess.run(["/sbin/ldconfig", "-p"], stdout=subprocess.PIPE, text=True, timeout=30).stdout
    found = [os.path.realpath(p) for p in re.findall(r"^\s*%s \(.*\) => (\S+)$" % re.escape(soname), listed, re.M)]
    return next((p for p in found if os.path.dirname(p) == folder), None)


def dpkg_upstream_version(package):
    """The upstream part of an installed package's version ("1:0.4.0-1" gives "0.4.0"), or None."""
    if shutil.which("dpkg-query") is None:
        return None
    done = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, timeout=30)
    m = re.fullmatch(r"(?:\d+:)?([^-]+)(?:-.*)?", done.stdout.strip())
    return m.group(1) if done.returncode == 0 and m else None


class AdaptersTest(unittest.TestCase):
    def tree(self):
        root = tempfile.mkdtemp(prefix="talvorin-sysfs-")
        self.addCleanup(shutil.rmtree, root, True)
        devices = os.path.join(root, "bus", "pci", "devices")
        os.makedirs(os.path.join(root, "bus", "pci", "drivers"))
        os.makedirs(devices)
        for slot, kind, vendor, device, subsystem, driver, boot_vga in DEVICES:
            folder = os.path.join(root, "devices", slot)
            os.makedirs(folder)
            files = {"class": kind, "vendor": vendor, "device": device}
            if subsystem:
                files.update(subsystem_vendor=subsystem[0], subsystem_device=subsystem[1])
            if boot_vga is not None:
                files["boot_vga"] = boot_vga
            for name, value in files.items():
                with open(os.path.join(folder, name), "w") as f:
                    f.write(value + "\n")
            if driver:
                os.makedirs(os.path.join(root, "bus", "pci", "drivers", driver), exist_ok=True)
                os.symlink(os.path.join("..", "..", "bus", "pci", "drivers", driver), os.path.join(folder, "driver"))
            # sysfs lists each device as a link to its folder.
            os.symlink(os.path.join("..", "..", "..", "devices", slot), os.path.join(devices, slot))
        ids = os.path.join(root, "pci.ids")
        with open(ids, "w") as f:
            f.write(PCI_IDS)
        return devices, ids

    def test_display_adapters_of_a_sysfs_tree(self):
        devices, ids = self.tree()
        found, why = environment.adapters(devices, (os.path.join(os.path.dirname(ids), "absent"), ids))
        self.assertIsNone(why)
        self.assertEqual(found, [
            {"slot": "0000:00:02.0", "vendor_id": "0x8086", "device_id": "0x46a6", "subsystem": "0x17aa:0x22e4",
             "vendor": "Intel Corporation", "device": "Alder Lake-P GT2 [Iris Xe Graphics]", "driver": "i915",
             "boot_vga": True},
            {"slot": "0000:01:00.0", "vendor_id": "0x10de", "device_id": "0x25a2", "subsystem": None,
             "vendor": "NVIDIA Corporation", "device": "GA107M [GeForce RTX 3050 Mobile]", "driver": None,
             "boot_vga": None},
            {"slot": "10000:e1:00.0", "vendor_id": "0x1002", "device_id": "0x46a6", "subsystem": "0x1002:0x0124",
             "vendor": "Advanced Micro Devices, Inc. [AMD/ATI]", "device": "Some Radeon", "driver": "amdgpu",
             "boot_vga": False},
        ])
        validator = environment_validator()
        if validator:
            with xorg_dummy.SilentDisplay() as silent:
                env = environment.gather(silent.display, False, "/nowhere/talvorin", wait=0.5)
            env["adapters"] = found
            self.assertEqual([e.message for e in validator.iter_errors(env)], [])

    def test_what_cannot_be_read(self):
        devices, ids = self.tree()
        found, why = environment.adapters(devices, (os.path.join(os.path.dirname(ids), "absent"),))
        self.assertEqual([(a["slot"], a["vendor"], a["device"]) for a in found],
                         [(slot, None, None) for slot, kind, *_ in DEVICES if kind.startswith("0x03")])
        self.assertIn("no PCI id list", why)
        found, why = environment.adapters(os.path.join(devices, "absent"), (ids,))
        self.assertIsNone(found)
        self.assertIn("cannot be listed", why)


class XorgLogTest(unittest.TestCase):
    def test_logs(self):
        for label, log, expected in LOGS:
            with self.subTest(label):
                self.assertEqual(logfacts.xorg_video_driver(log.splitlines(True)), expected)

    def test_servers(self):
        with xorg_dummy.SilentDisplay() as silent:
            driver, why = environment.x_driver(silent.display, wait=0.5)
        self.assertIsNone(driver)
        self.assertIn("not one of this machine's sockets", why)
        with xorg_dummy.Xvfb(320, 200, 24) as server:
            self.assertEqual(environment.x_driver(server.display),
                             (None, "the X server is Xvfb, which has no video driver"))
        missing = xorg_dummy.missing()
        if missing:
            self.skipTest(missing)
        with xorg_dummy.XorgDummy([(800, 600, 66.0)]) as server:
            driver, why = environment.x_driver(server.display)
        self.assertIsNone(why)
        self.assertEqual(driver, {"name": "dummy", "version": dpkg_upstream_version("xserver-xorg-video-dummy"),
                                  "source": "log"})


class LibrariesTest(unittest.TestCase):
    def test_libraries_of_a_process(self):
        directory = tempfile.mkdtemp(prefix="talvorin-libs-")
        self.addCleanup(shutil.rmtree, directory, True)
        shim = compile_library(self, directory, "libshim.so")
        own = compile_library(self, directory, "libown.so.1")
        listed = os.path.join(directory, "ld.so.preload")
        with open(listed, "w") as f:
            f.write("%s\n" % own)
        zlib = known_library("libz.so.1")
        # LD_PRELOAD, the preload file, libraries loaded later; what is listed, preloaded or not
        cases = [("a path preloaded, another loaded", {"LD_PRELOAD": shim}, None, [own],
                  [(shim, True), (own, False)]),
                 ("a bare name preloaded off the library path",
                  {"LD_PRELOAD": "libshim.so", "LD_LIBRARY_PATH": directory}, None, [], [(shim, True)]),
                 ("the system's preload file", {}, listed, [own], [(own, True)])]
        if zlib:
            cases.append(("a system library preloaded", {"LD_PRELOAD": zlib + ":" + shim}, None, [],
                          [(zlib, True), (shim, True)]))
        child = "import ctypes, sys\nfor name in sys.argv[1:]: ctypes.CDLL(name)\nprint(flush=True)\nsys.stdin.read()"
        for label, env, preload_file, loaded, expected in cases:
            with self.subTest(label):
                proc = subprocess.Popen([t.PYTHON, "-c", child] + loaded, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=dict(os.environ, **env))
                try:
                    proc.stdout.readline()
                    self.assertIsNone(proc.poll())
                    found = environment.libraries_of(proc.pid, preload_file=preload_file or os.devnull)
                finally:
                    proc.stdin.close()
                    proc.stdout.close()
                    proc.wait(30)
                # Python's own modules may lie beside its interpreter; only the test's are compared.
                self.assertEqual(sorted((p, pre) for p, pre in found if p.startswith(directory) or p == zlib),
                                 sorted(expected))
                self.assertFalse([p for p, pre in found
                                  if p.startswith(environment.SYSTEM_LIBRARY_FOLDERS) and not pre])
        self.assertIsNone(environment.libraries_of(2 ** 22 + 1))

    def test_sdl2_version(self):
        # The file the dynamic linker knows, and its version from its own file name (0.MMM00.P for
        # 2.MMM.P), where the development files that would say it are not installed.
        path = known_library("libSDL2-2.0.so.0")
        if not path:
            self.skipTest("SDL 2 is not installed")
        named = re.search(r"\.so\.0\.(\d+)00\.(\d+)$", path)
        if not named:
            self.skipTest("the file name of %s does not give its version" % path)
        self.assertEqual(environment.sdl2_version(path), ("2.%s.%s" % named.groups(), None))
        version, why = environment.sdl2_version("/nowhere/libSDL2-2.0.so.0")
        self.assertIsNone(version)
        self.assertIn("failed", why)


@unittest.skipUnless(h.BIN, "TALVORIN_BIN is not set")
class RunsTest(unittest.TestCase):
    """A window mode run through the sweep's Runner on a desktop, then the environment gathered as the
    sweep gathers it."""

    def environment_of(self, wm, tool):
        scaled.require_tools(self, wm)
        with scaled.Desktop(wm, (800, 600)) as desk:
            conn = self.enterContext(h.xserver.Connection(desk.display))
            folder = tempfile.mkdtemp(prefix="talvorin-stack-")
            self.addCleanup(shutil.rmtree, folder, True)
            runner = Runner(conn, tool, t.environment(folder, desk.display), 60 * h.SLOW, Stop())
            job = runner.run((640, 480, 16, False), folder)
            self.assertIsNotNone(job["capture"], job)
            sdl = None
            if runner.library["path"]:
                version, why = environment.sdl_version(runner.library["path"])
                sdl = {"path": runner.library["path"], "version": version,
                       "compatibility": runner.library["compatibility"]}
            env = environment.gather(desk.display, True, tool, sdl, None, None, conn=conn, runner=runner)
            manager = desk.twm.pid
        validator = environment_validator()
        if validator:
            self.assertEqual([e.message for e in validator.iter_errors(env)], [])
        self.assertEqual(env["sdl"]["video_driver"], "x11")
        return env, manager

    def test_twm_and_a_preloaded_shim(self):
        shim = os.path.realpath(t.shim(self, SHIM))
        clean, _ = self.environment_of("twm", t.wrapper(self, 'exec @BIN@ "$@"'))
        preloaded, manager = self.environment_of("twm", t.preloaded(self, shim))
        # twm names itself nowhere: the frame around the tool's window is its.
        self.assertEqual(preloaded["window_manager"], {"name": "twm", "pid": manager, "program": "twm",
                                                       "how": "frame owner"})
        self.assertEqual(clean["window_manager"]["how"], "frame owner")
        self.assertEqual([lib for lib in preloaded["libraries"] if lib["preloaded"]],
                         [{"path": shim, "preloaded": True}])
        self.assertEqual([lib for lib in clean["libraries"] if lib["preloaded"]], [])
        self.assertNotEqual(clean["libraries"], preloaded["libraries"])

    def test_openbox_by_its_name(self):
        env, manager = self.environment_of("openbox", h.BIN)
        self.assertEqual(env["window_manager"], {"name": "Openbox", "pid": manager, "program": "openbox",
                                                 "how": "ewmh"})
        if env["sdl"]["compatibility"]:
            self.assertRegex(os.path.basename(env["sdl"]["sdl2"]["path"]), r"^libSDL[23]")
            self.assertRegex(env["sdl"]["sdl2"]["version"], r"^[23]\.\d+\.\d+$")
        else:
            self.assertIsNone(env["sdl"]["sdl2"])
            self.assertIn("sdl2", env["missing"])


if __name__ == "__main__":
    h.main()
