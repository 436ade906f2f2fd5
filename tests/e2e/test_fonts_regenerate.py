#!/usr/bin/env python3
"""The committed font tables are what tools/check_fonts.sh regenerates from
Debian's PC font packages. Skipped, and says so, where the packages or
fontTools are missing."""
import os
import subprocess
import sys
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_fonts.sh")
SKIPPED = 77  # check_fonts.sh: a prerequisite is missing


class FontTables(unittest.TestCase):
    def test_tables_regenerate_unchanged(self):
        if not os.path.isfile(CHECK):
            self.skipTest("tools/check_fonts.sh is missing")
        r = subprocess.run(["sh", CHECK], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        out = r.stdout.decode("utf-8", "replace")
        if r.returncode == SKIPPED:
            print("SKIPPED: " + out.strip(), file=sys.stderr)
            self.skipTest(out.strip())
        self.assertEqual(r.returncode, 0, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
