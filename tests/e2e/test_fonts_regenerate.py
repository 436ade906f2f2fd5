#!/usr/bin/env python3
"""The committed font tables are what tools/check_fonts.sh regenerates from
Debian's PC font packages. Skipped, and says so, where the packages or
fontTools are missing."""
import os
import subprocess
import sys

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_fonts.sh")
SKIPPED = 77  # check_fonts.sh: a prerequisite is missing


def main():
    r = subprocess.run(["sh", CHECK], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    out = r.stdout.decode("utf-8", "replace")
    sys.stdout.write(out)
    if r.returncode == SKIPPED:
        # ctest lists the test as skipped for this status.
        print("SKIPPED: " + out.strip())
    return r.returncode


if __name__ == "__main__":
    sys.exit(main())
