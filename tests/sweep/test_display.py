#!/usr/bin/python3
"""scripts/display.bash, the display code that scripts/run and the sweep share:
a private Xvfb, the window dumped during the final key wait, keys held back
until then, and no wait without an end."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import sweeptest as t
import harness as h
import xwd

DISPLAY_BASH = os.path.join(t.REPO, "scripts", "display.bash")

# Starts a server, runs TOOL ARGS... with the watcher and the key relay as the scripts
# do, and prints what was left behind. Keys come from standard input.
SCRIPT = r"""
. "$1"; shift
work=$1; shift
display_poll=0.005
display_start_xvfb "$work" || { echo "xvfb: $display_error"; exit 1; }
trap 'display_stop_xvfb' EXIT
capture=${CAPTURE:-display_dump_window}
# A window found while the tool measured that is gone by its final key: the dump looks again.
gone_window() { display_window=0x7ffffff; display_dump_window "$@"; }
mkfifo "$work/keys"
display_watch_and_capture "$work" "$work/run/TALVORIN.LOG" "$capture" "$work/shot.xwd" "$work/window.txt" &
watcher=$!
display_relay_keys "$work" >"$work/keys" &
relay=$!
(cd "$work/run" && exec "$@" <"$work/keys" >"$work/console.txt")
echo "status $?"
kill "$watcher" "$relay" 2>/dev/null
wait "$watcher" "$relay" 2>/dev/null
[ -e "$work/captured" ] && echo captured
[ -e "$work/nocapture" ] && echo "nocapture $(cat "$work/nocapture")"
echo "xvfb $display_xvfb_pid"
"""


class DisplayTest(unittest.TestCase):
    def run_script(self, tool, keys=b"", capture="display_dump_window"):
        work = tempfile.mkdtemp(prefix="talvorin-display-")
        self.addCleanup(shutil.rmtree, work, True)
        os.mkdir(os.path.join(work, "run"))
        env = t.environment(work)
        env["CAPTURE"] = capture
        start = time.monotonic()
        run = subprocess.run(["bash", "-c", SCRIPT, "display", DISPLAY_BASH, work] + tool, input=keys,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120 * h.SLOW)
        return work, run.stdout.decode(), time.monotonic() - start

    def test_runs(self):
        never_logs = ["sh", "-c", "cat >/dev/null"]  # waits for its keys, writes no log
        gone = "gone_window"
        # tool, keys, capture command, lines expected in the output, the dump's size or None
        cases = [([h.BIN, "640", "480", "16", "BS"], b"", None, ["status 1", "captured"], (640, 480)),
                 ([h.BIN, "800", "600", "8", "LFB"], b"xy", None, ["status 1", "captured"], (800, 600)),
                 ([h.BIN, "800", "600", "16", "BS"], b"", gone, ["status 1", "captured"], (800, 600)),
                 ([h.BIN, "640", "480", "8", "LFB"], b"", gone, ["status 1", "captured"], (640, 480)),
                 ([h.BIN, "4000", "4000", "16", "LFB"], b"", None, ["status 4"], None),
                 (never_logs, b"", None, ["status 0", "nocapture no new"], None)]
        for tool, keys, capture, lines, size in cases:
            with self.subTest(tool=tool[1:], capture=capture):
                work, out, took = self.run_script(tool, keys, capture or "display_dump_window")
                for line in lines:
                    self.assertIn(line, out)
                self.assertLess(took, 60 * h.SLOW)
                if size is None:
                    self.assertNotIn("captured\n", out.replace("nocapture", ""))
                    continue
                with open(os.path.join(work, "shot.xwd"), "rb") as f:
                    capture = xwd.read(f.read())
                self.assertEqual((capture.width, capture.height), size)
                with open(os.path.join(work, "window.txt")) as f:
                    self.assertIn("Colormap:", f.read())
                with open(os.path.join(work, "console.txt"), "rb") as f:
                    self.assertIn(b"test: OK.", f.read())
                # The server the script started is gone once it has ended.
                pid = int(out.split("xvfb ")[1].split()[0])
                with self.assertRaises(ProcessLookupError):
                    os.kill(pid, 0)


if __name__ == "__main__":
    h.main()
