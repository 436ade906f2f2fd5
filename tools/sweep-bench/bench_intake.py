#!/usr/bin/python3
"""Crafted bundles from strangers, and what reading each costs.

    tools/sweep-bench/bench_intake.py [--reader intake|compare] [--only LABEL] [--keep DIR]

Makes every crafted bundle of CRAFTED (the archives of gigabytes unpacked
are written as a few MB of gzip, in seconds) and reads each in a process of
its own, under an address-space limit and a time limit, printing for each
whether it was refused, the reason, the seconds and the peak memory.
--reader compare measures compare.load, the reader before intake (on a tree
whose compare.py does not yet read through intake). make_crafted() and
measure() also serve the tests.
"""
import argparse
import itertools
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import bench_matrix as gen  # noqa: E402

MIB = 1 << 20
BLOCK = 512
PYTHON = "/usr/bin/python3"


def write_gzip(path, pieces):
    """A .gz of the pieces (bytes, times it repeats) in order. A piece is compressed once
    after a full flush, so its repeats are the same bytes: gigabytes cost a copy each."""
    crc = size = 0
    comp = zlib.compressobj(9, zlib.DEFLATED, -15)
    with open(path, "wb") as f:
        f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff")
        for data, times in pieces:
            if times <= 0:
                continue
            packed = comp.compress(data) + comp.flush(zlib.Z_FULL_FLUSH)
            f.write(packed * times)
            for _ in range(times):
                crc = zlib.crc32(data, crc)
            size += len(data) * times
        f.write(comp.flush())
        f.write(crc.to_bytes(4, "little") + (size & 0xFFFFFFFF).to_bytes(4, "little"))
    return path


def header(name, size=0, kind=tarfile.REGTYPE):
    info = tarfile.TarInfo(name)
    info.size, info.type, info.mode = size, kind, 0o644
    # USTAR's fields hold a size of up to 8 GiB; GNU's base-256 takes more.
    return info.tobuf(format=tarfile.GNU_FORMAT)


def padding(size):
    return bytes(-size % BLOCK)


END = bytes(2 * BLOCK)


def _report_member(doc, name="sweep/report.json"):
    data = json.dumps(doc).encode()
    return header(name, len(data)) + data + padding(len(data))


def _report_start(doc):
    """The report's text up to its list of modes, which is left open."""
    rest = dict(doc)
    del rest["modes"]
    return json.dumps(rest)[:-1].encode() + b', "modes": ['


def long_header(path, kind, claimed=2 << 30):
    """A long-name (GNU) or pax header claiming 2 GB, followed by the 2 GB it claims."""
    body = b"a" * MIB if kind == tarfile.GNUTYPE_LONGNAME else (b"%d path=" % claimed) + b"a" * (MIB - 20)
    # Made by hand: tarfile's own writer would not claim more than it writes.
    head = header("././@LongLink" if kind == tarfile.GNUTYPE_LONGNAME else "././@PaxHeader", claimed, kind)
    rest = claimed - len(body)
    return write_gzip(path, [(head + body, 1), (b"a" * MIB, rest // MIB), (b"a" * (rest % MIB), 1),
                             (padding(claimed), 1), (_report_member(gen.make_report(1)) + END, 1)])


def many_members(path, count=3000000):
    """`count` empty members before the report."""
    empty = header("sweep/x")
    per = MIB // len(empty)
    return write_gzip(path, [(empty * per, count // per), (empty, count % per),
                             (_report_member(gen.make_report(1)) + END, 1)])


def large_report(path, size=60 * MIB):
    """An archive of some 60 kB whose report.json is 60 MB: a report of millions of empty modes."""
    head = _report_start(gen.make_report(1))
    filler = b"{}," * (MIB // 3)
    times = (size - len(head)) // len(filler)
    tail = b"{}]}"
    length = len(head) + times * len(filler) + len(tail)
    return write_gzip(path, [(header("sweep/report.json", length) + head, 1), (filler, times),
                             (tail + padding(length) + END, 1)])


def _named(index):
    # Names unique and of the schema's form for any index below 10^9.
    return "%dx%dx8" % (index % 30000 + 1, index // 30000 + 1)


def many_modes(path, count=500000):
    """A report of `count` well-formed modes, as a bare report.json or, by its name, an archive;
    made in pieces, so that half a million modes take seconds and little memory."""
    doc = gen.make_report(2)
    # One mode's text with its name and folder left open.
    template = json.dumps(dict(doc["modes"][0], mode="@", folder="@")).replace("%", "%%").replace('"@"', '"%s"')

    def texts(start, stop):
        return b",".join((template % (_named(i), _named(i))).encode() for i in range(start, stop))

    def pieces():
        yield _report_start(doc), 1
        for start in range(0, count, 10000):
            yield (b"," if start else b"") + texts(start, min(start + 10000, count)), 1
        yield b"]}", 1

    if not path.endswith(".tar.gz"):
        return report_file(path, b"".join(data for data, _ in pieces()))
    # Made twice, once to know the size the header gives, rather than held whole.
    length = sum(len(data) for data, _ in pieces())
    return write_gzip(path, itertools.chain([(header("sweep/report.json", length), 1)], pieces(),
                                            [(padding(length) + END, 1)]))


def report_file(path, text):
    with open(path, "w" if isinstance(text, str) else "wb") as f:
        f.write(text)
    return path


def changed(path, change):
    """The default report with `change` made to it, as a bare report.json."""
    doc = gen.make_report(4)
    change(doc)
    return report_file(path, json.dumps(doc))


def _drop(doc, key):
    del doc["modes"][0][key]


# (group: 7 malformed modes, 8 malformed values, 9 archives that lie about sizes, 10 too many modes;
#  label; how the bundle is made in a folder; the file's name is the label)
CRAFTED = [
    (7, "mode-without-name.json", lambda p: changed(p, lambda d: _drop(d, "mode"))),
    (7, "mode-without-result.json", lambda p: changed(p, lambda d: _drop(d, "result"))),
    (7, "text-for-a-number.json", lambda p: changed(p, lambda d: d["modes"][0].update(seconds="fast"))),
    (8, "dict-for-a-string.json", lambda p: changed(p, lambda d: d["environment"]["tool"].update(version={}))),
    (8, "integer-10e400.json", lambda p: report_file(p, json.dumps(gen.make_report(4)).replace(
        '"duration_s": ', '"duration_s": 1' + "0" * 400 + ', "x": ', 1))),
    (8, "float-1e400.json", lambda p: report_file(p, json.dumps(gen.make_report(4)).replace(
        '"duration_s": ', '"duration_s": 1e400, "x": ', 1))),
    (8, "nested-200000.json", lambda p: report_file(p, "[" * 200000 + "]" * 200000)),
    (9, "long-name-2GB.tar.gz", lambda p: long_header(p, tarfile.GNUTYPE_LONGNAME)),
    (9, "pax-2GB.tar.gz", lambda p: long_header(p, tarfile.XHDTYPE)),
    (9, "members-3M.tar.gz", many_members),
    (9, "report-60MB.tar.gz", large_report),
    (10, "modes-500000.tar.gz", many_modes),
    (10, "modes-10001.json", lambda p: many_modes(p, 10001)),
]


def make_crafted(directory, label):
    maker = next(m for _, name, m in CRAFTED if name == label)
    return maker(os.path.join(directory, label))


CHILD = r"""
import json, resource, signal, sys, time
sys.path.insert(0, sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[3]), int(sys.argv[3])))


def late(*_):
    raise TimeoutError


signal.signal(signal.SIGALRM, late)
signal.alarm(int(sys.argv[4]))
from talvorin_sweep import compare, intake
read = intake.load if sys.argv[2] == "intake" else compare.load
started = time.monotonic()
try:
    read(sys.argv[5])
    outcome, reason = "accepted", ""
except MemoryError:
    outcome, reason = "out of memory", ""
except TimeoutError:
    outcome, reason = "timed out", ""
except BaseException as e:
    outcome, reason = "refused", "%s: %s" % (type(e).__name__, e)
seconds = time.monotonic() - started
# The peak of this process alone: a child's rusage also counts what its parent held when it forked.
with open("/proc/self/status") as f:
    peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
print(json.dumps({"outcome": outcome, "reason": reason, "seconds": seconds, "peak": peak / 1024}))
"""


def measure(path, reader="intake", limit=3 << 30, timeout=120):
    """(outcome, reason, seconds of the read, peak resident MiB) of reading `path` in a process of its
    own under an address-space `limit` and the `timeout`; outcome is accepted, refused, out of memory,
    timed out, or killed when the process could not even say."""
    try:
        done = subprocess.run([PYTHON, "-c", CHILD, TOOLS, reader, str(limit), str(timeout), path],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout + 30)
        result = json.loads(done.stdout)
    except subprocess.TimeoutExpired:
        return "killed", "no answer in %d s" % (timeout + 30), None, None
    except ValueError:
        return "killed (status %d)" % done.returncode, done.stderr.decode(errors="replace")[-300:], None, None
    return result["outcome"], result["reason"], result["seconds"], result["peak"]


def main(argv=None):
    parser = argparse.ArgumentParser(description="what reading each crafted bundle costs")
    parser.add_argument("--reader", choices=("intake", "compare"), default="intake")
    parser.add_argument("--only", action="append", help="only this label (again for more)")
    parser.add_argument("--limit", type=int, default=3072, help="address-space limit in MiB (default 3072)")
    parser.add_argument("--timeout", type=int, default=120, help="seconds before a read is ended (default 120)")
    parser.add_argument("--keep", help="make the bundles in this folder and keep them")
    args = parser.parse_args(argv)
    directory = args.keep or tempfile.mkdtemp(prefix="talvorin-intake-bench-")
    os.makedirs(directory, exist_ok=True)
    try:
        print("reader %s, address space at most %d MiB, %d s at most" % (args.reader, args.limit, args.timeout))
        print("%-3s %-26s %9s %12s %8s %9s  %s" % ("row", "bundle", "size kB", "outcome", "seconds", "peak MiB",
                                                 "reason"))
        for row, label, _ in CRAFTED:
            if args.only and label not in args.only:
                continue
            started = time.monotonic()
            path = make_crafted(directory, label)
            made = time.monotonic() - started
            outcome, reason, seconds, peak = measure(path, args.reader, args.limit << 20, args.timeout)
            print("%-3d %-26s %9d %12s %8s %9.0f  %s (made in %.1f s)" % (
                row, label, os.path.getsize(path) // 1000, outcome, "%.2f" % seconds if seconds is not None else "-",
                peak or 0, reason[:110], made), flush=True)
            if not args.keep:
                os.unlink(path)
    finally:
        if not args.keep:
            shutil.rmtree(directory, True)


if __name__ == "__main__":
    main()
