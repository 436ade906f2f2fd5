#!/usr/bin/env python3
"""A log that hits the file-size limit (ulimit -f): the run is not killed by SIGXFSZ; the test
goes on to its verdict and the write error is reported, and the log holds no more than the limit."""
import os
import unittest

import hostile as t
from hostile import h

ARGS = ["800", "600", "16", "BS"]


# Runs the rest of the command line with the file-size limit of argv[1] bytes, as ulimit -f sets it,
# and SIGXFSZ as a shell leaves it (Python itself ignores it).
LIMITED = ("python3", "-c", "import os, resource, signal, sys; n = int(sys.argv[1]); "
           "resource.setrlimit(resource.RLIMIT_FSIZE, (n, n)); signal.signal(signal.SIGXFSZ, signal.SIG_DFL); "
           "os.execv(sys.argv[2], sys.argv[2:])")


class FileLimit(unittest.TestCase):
    def test_log_past_the_file_size_limit_is_a_write_error(self):
        complete = t.run(ARGS)
        self.assertIn(complete.status, (0, 1), complete.describe())
        # nothing at all; the header but not the probe's lines (the header is about 240 bytes)
        for limit in (0, 300):
            with self.subTest(limit=limit):
                r = t.run(ARGS, wrapper=LIMITED + (str(limit),))
                t.check_clean(self, r)
                self.assertEqual(r.status, 1, "the run did not reach its verdict\n" + r.describe())
                self.assertTrue(r.stdout.endswith("VESA videomode 800x600/16 (0h) test: OK.\n"
                                                  "File TALVORIN.LOG write error!\n"), r.describe())
                self.assertEqual(r.log, complete.log[:limit], "the log is not what fits under the limit\n"
                                 + r.describe())


if __name__ == "__main__":
    h.main()
