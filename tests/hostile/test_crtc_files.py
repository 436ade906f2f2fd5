#!/usr/bin/env python3
"""Hostile crtc.cfg files on the real binary (SDL's dummy driver): each run
ends within its bound with no sanitizer report, and the mode it sets follows
from the reader's rules: pieces of at most 254 characters, comments and empty
pieces skipped, nine positions, and numbers cut to the width they are stored in."""
import os
import random
import socket
import unittest

import hostile as t
from hostile import h

ASKED = ["640", "480", "16", "BS"]
ASKED_MODE = (640, 480, 16, False)
TIMINGS = ["1056 40000 840 968 +hsync horizontal", "628 1 601 605 +vsync", "60.0", "set_crtc = 1"]
MB = 1 << 20
PIECE = 254  # the most a line read takes at a time
BOUND = 4 * MB  # the most of the file that is read
BOM = b"\xef\xbb\xbf"


def lines(items, end=b"\n", last_end=True):
    data = end.join(i if isinstance(i, bytes) else i.encode("latin-1") for i in items)
    return data + end if last_end else data


def garbage(size, seed):
    """Control and high bytes, NUL, CR and LF among them; no printable ASCII,
    so no piece can start a pattern or be a comment."""
    alphabet = bytes(range(0, 32)) + bytes(range(127, 256))
    rng = random.Random(seed)
    return bytes(rng.choice(alphabet) for _ in range(size))


def word_line(numbers, *lengths):
    """Four numbers and words of the given lengths, one letter each."""
    return numbers + "".join(" " + "abcdefgh"[i] * n for i, n in enumerate(lengths))


# name, args, crtc.cfg, status, mode set (w, h, bpp, full screen); 4 means SDL refused the request
CASES = [
    ("binary garbage: read, nothing overridden",
     ASKED, garbage(8192, 1), 0, ASKED_MODE),
    ("a NUL inside line 1 ends it after the width",
     ASKED, lines([b"[800\x00 600]"] + TIMINGS + ["bpp = 32"]), 0, (800, 480, 32, False)),
    ("a line that starts with NUL reads as empty and takes no position",
     ASKED, lines(["[800 600]"] + TIMINGS + [b"\x00bpp = 8", "bpp = 32"]), 0, (800, 600, 32, False)),
    ("a NUL inside a number ends it: bpp 3, which SDL refuses",
     ASKED, lines(["[800 600]"] + TIMINGS + [b"bpp = 3\x002"]), 4, (800, 600, 3, False)),
    ("a 1 MB line 1: its rest fills positions 2 to 9",
     ASKED, lines(["[800 600]" + "x" * MB] + TIMINGS + ["bpp = 32", "use_lfb = 1"]), 0, (800, 600, 16, False)),
    ("a 1 MB comment of ';' only: every piece is a comment",
     ASKED, lines([";" * MB, "[800 600]"] + TIMINGS + ["bpp = 32", "use_lfb = 1"]), 0, (800, 600, 32, True)),
    ("a 1 MB line of blanks ahead of everything: its pieces take all nine positions",
     ASKED, lines([" " * MB, "[800 600]"] + TIMINGS + ["bpp = 32"]), 0, ASKED_MODE),
    ("no line end after the last line",
     ASKED, lines(["[800 600]"] + TIMINGS + ["bpp = 32", "use_lfb = 1"], last_end=False), 0, (800, 600, 32, True)),
    ("no line end after a bpp line that ends the file",
     ASKED, lines(["[800 600]"] + TIMINGS + ["bpp = 24"], last_end=False), 0, (800, 600, 24, False)),
    ("only carriage returns: pieces of CRs, none matches",
     ASKED, b"\r" * 1000, 0, ASKED_MODE),
    ("carriage returns as the only line ends: one line, line 1 alone applies",
     ASKED, lines(["[800 600]"] + TIMINGS + ["bpp = 32", "use_lfb = 1"], end=b"\r"), 0, (800, 600, 16, False)),
    ("a width above 65535 keeps its low 16 bits",
     ASKED, lines(["[70000 600]"] + TIMINGS + ["bpp = 24"]), 0, (4464, 600, 24, False)),
    ("a bpp above 65535 keeps its low 16 bits",
     ASKED, lines(["[800 600]"] + TIMINGS + ["bpp = 65568"]), 0, (800, 600, 32, False)),
    ("numbers above 2^32 keep their low 32 bits: bpp 8, use_lfb 0",
     ["640", "480", "16", "LFB"],
     lines(["[800 600]"] + TIMINGS + ["bpp = 4294967304", "use_lfb = 4294967296"]), 0, (800, 600, 8, False)),
    ("numbers above 2^32 in the timing lines are read like any other",
     ASKED, lines(["[800 600]", "1056 99999999999 840 968 +hsync horizontal", "628 4294967297 601 605 +vsync",
                   "1e400", "set_crtc = 99999999999", "bpp = 32"]), 0, (800, 600, 32, False)),
    ("numbers above 2^64 stop at the largest: width 65535, bpp 65535, refused",
     ASKED, lines(["[18446744073709551616 600]"] + TIMINGS + ["bpp = 99999999999999999999"]),
     4, (65535, 600, 65535, False)),
    ("words that fill a line of exactly 254 characters",
     ASKED, lines(["[800 600]", word_line("1 2 3 4", 122, 123), word_line("1 2 3 4", 246)] + TIMINGS[2:]
                  + ["bpp = 32", "use_lfb = 1"]), 0, (800, 600, 32, True)),
    ("the same with CR LF, line 3 one character shorter",
     ASKED, lines(["[800 600]", word_line("1 2 3 4", 122, 123), word_line("1 2 3 4", 245)] + TIMINGS[2:]
                  + ["bpp = 32", "use_lfb = 1"], end=b"\r\n"), 0, (800, 600, 32, True)),
    ("a UTF-8 byte-order mark ahead of a comment, as Windows editors save it",
     ASKED, BOM + lines(["; saved on Windows", "[800 600]"] + TIMINGS + ["bpp = 32", "use_lfb = 1"], end=b"\r\n"),
     0, (800, 600, 32, True)),
    ("a byte-order mark right before line 1",
     ASKED, BOM + lines(["[800 600]"] + TIMINGS + ["bpp = 32"]), 0, (800, 600, 32, False)),
    ("a byte-order mark anywhere else is text: the line it starts takes position 1",
     ASKED, lines(["; comment", BOM + b"; not a comment", "[800 600]"] + TIMINGS + ["bpp = 32"]), 0, ASKED_MODE),
    ("bpp = 15 at 100 x 100 on the dummy driver: refused before SDL, never an overrun",
     ASKED, lines(["[100 100]"] + TIMINGS + ["bpp = 15"]), 4, (100, 100, 15, False)),
    ("a file whose lines end exactly at the reading bound is read whole",
     ASKED, b"\n" * (BOUND - len(lines(["[800 600]"] + TIMINGS + ["bpp = 32", "use_lfb = 1"])))
     + lines(["[800 600]"] + TIMINGS + ["bpp = 32", "use_lfb = 1"]), 0, (800, 600, 32, True)),
    ("what lies beyond the reading bound is not read",
     ASKED, b"\n" * BOUND + lines(["[800 600]"] + TIMINGS + ["bpp = 32", "use_lfb = 1"]), 0, ASKED_MODE),
    # Line 2 makes three pieces, line 3 two: they take positions 2 to 6, and bpp lands on 9.
    ("254-character words on lines 2 and 3 split into pieces that take the next positions",
     ASKED, lines(["[800 600]", word_line("1 2 3 4", 254, 254), word_line("1 2 3 4", 254)] + TIMINGS[2:]
                  + ["bpp = 32", "use_lfb = 1"]), 0, (800, 600, 16, False)),
]


VALID = lines(["[800 600]"] + TIMINGS + ["bpp = 32", "use_lfb = 1"])


def fifo(path):
    os.mkfifo(path)


def link_to(target):
    return lambda path: os.symlink(target, path)


def directory(path):
    os.mkdir(path)


def unix_socket(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    sock.close()


def sparse_2gb(path):
    """2 GB of NUL bytes (no disk space taken), a valid file at its end."""
    with open(path, "wb") as f:
        f.truncate(2 << 30)
        f.seek(0, os.SEEK_END)
        f.write(VALID)


def elsewhere_regular(path):
    target = os.path.join(t.new_directory({"settings": VALID}), "settings")
    os.symlink(target, path)


# name, what stands at crtc.cfg, status, mode set; anything but a regular file counts as no file
SPECIAL = [
    ("a FIFO: not opened for a wait, no file", fifo, 1, ASKED_MODE),
    ("a symlink to /dev/zero: an endless device, no file", link_to("/dev/zero"), 1, ASKED_MODE),
    ("a symlink to /dev/null: a device, no file", link_to("/dev/null"), 1, ASKED_MODE),
    ("a directory: no file", directory, 1, ASKED_MODE),
    ("a socket: no file", unix_socket, 1, ASKED_MODE),
    ("a dangling symlink: no file", link_to("/nonexistent/crtc.cfg"), 1, ASKED_MODE),
    ("a symlink to a regular file elsewhere: read, as the file it names",
     elsewhere_regular, 0, (800, 600, 32, True)),
    ("a 2 GB sparse file: read up to the bound only, its valid end never reached", sparse_2gb, 0, ASKED_MODE),
]


class CrtcFiles(unittest.TestCase):
    def test_what_is_no_regular_file_is_no_file(self):
        for name, make, status, (w, hgt, bpp, full) in SPECIAL:
            with self.subTest(name):
                directory = t.new_directory()
                make(os.path.join(directory, "crtc.cfg"))
                r = t.run(ASKED, directory=directory)
                t.check_clean(self, r)
                self.assertEqual(r.status, status, r.describe())
                console, log = t.expected_run(ASKED_MODE, (w, hgt, bpp, full), t.DUMMY, r.elapsed_ms)
                h.assert_transcript(self, r.stdout, console, r)
                h.assert_transcript(self, r.log, log, r)
                self.assertEqual(sorted(os.listdir(directory)), ["TALVORIN.LOG", "crtc.cfg"], r.describe())

    def test_pieces_are_as_long_as_the_cases_say(self):
        # The cases above lean on these lengths; a wrong one would test something else.
        self.assertEqual(len(word_line("1 2 3 4", 122, 123)), PIECE)
        self.assertEqual(len(word_line("1 2 3 4", 246)), PIECE)
        self.assertEqual(-(-len(word_line("1 2 3 4", 254, 254)) // PIECE), 3)
        self.assertEqual(-(-len(word_line("1 2 3 4", 254)) // PIECE), 2)
        self.assertNotIn(b"[", garbage(8192, 1))

    def test_hostile_files(self):
        for name, args, content, status, (w, hgt, bpp, full) in CASES:
            with self.subTest(name):
                r = t.run(args, files={"crtc.cfg": content})
                t.check_clean(self, r)
                self.assertEqual(r.status, status, r.describe())
                asked = (int(args[0]), int(args[1]), int(args[2]), args[3] == "LFB")
                granted = None if status == 4 else (w, hgt, bpp, full)
                console, log = t.expected_run(asked, granted, t.DUMMY, r.elapsed_ms)
                if granted is None:
                    # The verdict names the request as the file left it.
                    console[-2] = log[-1] = h.verdict(w, hgt, bpp, False)[0]
                h.assert_transcript(self, r.stdout, console, r)
                h.assert_transcript(self, r.log, log, r)


if __name__ == "__main__":
    h.main()
