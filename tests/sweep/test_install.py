#!/usr/bin/python3
"""talvorin-sweep as installed: it finds its helpers and the tool beside it,
its man page renders cleanly, and the package names what the sweep runs."""
import csv
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import sweeptest  # noqa: F401  (puts the helpers on the path)
import harness as h

BUILD = os.environ.get("TALVORIN_BUILD", "")


@unittest.skipUnless(os.path.isfile(os.path.join(BUILD, "cmake_install.cmake")), "TALVORIN_BUILD names no build")
class InstalledTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="talvorin-sweep-install-")
        cls.prefix = os.path.join(cls.dir, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, check=True, timeout=300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def test_sweep_runs_from_the_prefix(self):
        out = os.path.join(self.dir, "report")
        env = sweeptest.environment(self.dir)
        # No --tool: the sweep takes the talvorin installed beside it.
        run = subprocess.run([os.path.join(self.prefix, "bin", "talvorin-sweep"), "--private", "--out", out,
                              "640x480x16"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=env, cwd=self.dir, timeout=300 * h.SLOW)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("with %s/bin/talvorin" % self.prefix, run.stderr)
        with open(os.path.join(out, "summary.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([(r["mode"], r["status"], r["result"]) for r in rows], [("640x480x16", "1", "right")])

    def test_collect_and_matrix_from_the_prefix(self):
        import bench_matrix as gen
        bundle = gen.write_bundle(os.path.join(self.dir, "received"), "one", gen.make_report(1))
        db, page = os.path.join(self.dir, "bundles.db"), os.path.join(self.dir, "matrix.html")
        command = os.path.join(self.prefix, "bin", "talvorin-sweep")
        for argv in (["collect", "--db", db, bundle], ["matrix", "--db", db, "--out", page]):
            run = subprocess.run([command] + argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 env=sweeptest.environment(self.dir), cwd=self.dir, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("talvorin-sweep matrix: 1 bundles", run.stderr)
        with open(page) as f:
            self.assertIn('id="matrix"', f.read())

    def test_installed_sweep_installs_nothing(self):
        # Xvfb missing from PATH, and an apt-get that says when it is run.
        bin_dir = os.path.join(self.dir, "path-without-xvfb")
        os.mkdir(bin_dir)
        for directory in ("/usr/bin", "/bin"):
            for name in os.listdir(directory):
                if name != "Xvfb" and not os.path.lexists(os.path.join(bin_dir, name)):
                    os.symlink(os.path.join(directory, name), os.path.join(bin_dir, name))
        ran = os.path.join(self.dir, "apt-get-ran")
        os.unlink(os.path.join(bin_dir, "apt-get"))
        with open(os.path.join(bin_dir, "apt-get"), "w") as f:
            f.write("#!/bin/sh\n: >%s\n" % ran)
        os.chmod(os.path.join(bin_dir, "apt-get"), 0o755)
        env = dict(sweeptest.environment(self.dir), PATH=bin_dir)
        run = subprocess.run([os.path.join(self.prefix, "bin", "talvorin-sweep"), "--private", "640x480x16"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=self.dir,
                             timeout=120)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("sudo apt-get install --no-install-recommends xvfb", run.stderr)
        self.assertFalse(os.path.exists(ran))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "talvorin-sweep")))

    def test_man_page(self):
        page = os.path.join(self.prefix, "share", "man", "man1", "talvorin-sweep.1.gz")
        run = subprocess.run(["man", "-l", page], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, LC_ALL="C", MANWIDTH="80"), timeout=60)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS"):
            self.assertRegex(run.stdout, re.compile("^%s$" % heading, re.M))
        self.assertIn("talvorin-sweep [--out DIR] [--tool PATH]", re.sub(r" +", " ", run.stdout))

    def test_package_depends(self):
        with open(os.path.join(BUILD, "CPackConfig.cmake")) as f:
            config = f.read()
        m = re.search(r'set\(CPACK_DEBIAN_SWEEP_PACKAGE_DEPENDS "([^"]*)"\)', config)
        self.assertIsNotNone(m, "no Depends in CPackConfig.cmake")
        names = [d.strip().split(" ")[0] for d in m.group(1).split(",")]
        # The interpreter and numpy, the private server, the display check (xdpyinfo), the window's
        # owner (X-Resource) and the archive's compressor.
        for package in ("python3", "python3-numpy", "python3-xlib", "python3-jsonschema", "python3-fastjsonschema", "xvfb", "x11-utils", "pigz"):
            self.assertIn(package, names)


if __name__ == "__main__":
    h.main()
