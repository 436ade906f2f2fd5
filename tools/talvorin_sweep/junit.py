#!/usr/bin/python3
"""JUnit XML of a sweep, one test case per mode, so a CI shows the sweep as tests.

    to_xml(report) -> bytes;  write(report, path)
    junit.py REPORT OUT.xml    (REPORT: a report folder, its .tar.gz or report.json)

wrong and mismatch are failures; failed, hung and crashed errors; refused and
unjudged skipped (nothing was judged); right passes. With --waited a mode's case
takes the graver of its two runs, and its text names both.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

import compare

OUTCOME = {"right": None, "refused": "skipped", "unjudged": "skipped", "wrong": "failure", "mismatch": "failure",
           "failed": "error", "hung": "error", "crashed": "error"}
GRAVITY = {None: 0, "skipped": 1, "failure": 2, "error": 3}
# Characters XML 1.0 cannot hold at all; a console's text may bring them.
_NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def _text(value):
    return _NOT_XML.sub("\ufffd", "" if value is None else str(value))


def _figure(run, name, unit):
    figure = run.get(name) or {}
    if figure.get("value") is None:
        return "%s missing" % unit
    below = ", below the clock's resolution" if figure.get("below_resolution") else ""
    return "%g %s (%s ticks%s)" % (figure["value"], unit, figure.get("ticks"), below)


def _run_text(label, run):
    lines = ["%s: %s%s" % (label, run["result"], " (%s)" % run["reason"] if run.get("reason") else ""),
             "  status %s, verdict %s" % (run.get("status"), run.get("verdict")),
             "  " + ", ".join((_figure(run, "fps", "FPS"), _figure(run, "mb_s", "MB/s")))]
    refresh = run.get("refresh") or {}
    if refresh.get("text"):
        lines.append("  refresh: " + refresh["text"])
    for name, path in sorted((run.get("files") or {}).items()):
        lines.append("  %s: %s" % (name, path))
    return lines


def _case(suite, entry):
    runs = [(which + " run", run) for which, run in compare.runs(entry)]
    seconds = sum(run.get("seconds") or 0 for _, run in runs)
    kind = "window" if not entry["asked"]["full_screen"] else "full_screen"
    case = ET.SubElement(suite, "testcase", name=_text(entry["mode"]), classname="talvorin-sweep." + kind,
                         time="%.3f" % seconds)
    label, worst = max(runs, key=lambda r: GRAVITY[OUTCOME[r[1]["result"]]])
    outcome = OUTCOME[worst["result"]]
    if outcome:
        message = "%s%s" % (worst["result"], ": " + worst["reason"] if worst.get("reason") else "")
        if len(runs) > 1:
            message = "%s: %s" % (label, message)
        element = ET.SubElement(case, outcome, message=_text(message))
        if outcome != "skipped":
            element.set("type", worst["result"])
            element.text = _text(message)
    out = ET.SubElement(case, "system-out")
    out.text = _text("\n".join(line for name, run in runs for line in _run_text(name, run)) + "\n")
    return outcome


def to_xml(report):
    doc = compare.load(report)
    env = doc.get("environment") or {}
    server = env.get("x_server") or {}
    sdl = env.get("sdl") or {}
    screen = (env.get("display") or {}).get("screen") or {}
    name = "talvorin-sweep on %s" % (env.get("host") or "an unknown host")
    root = ET.Element("testsuites", name="talvorin-sweep")
    suite = ET.SubElement(root, "testsuite", name=_text(name), hostname=_text(env.get("host") or ""),
                          timestamp=_text((doc.get("started") or "")[:19]))
    properties = ET.SubElement(suite, "properties")
    for key, value in (("x_server", " ".join(str(v) for v in (server.get("vendor"), server.get("version") or
                                                              server.get("release")) if v is not None)),
                       ("sdl", " ".join(str(v) for v in (sdl.get("path"), sdl.get("version")) if v)),
                       ("screen_depth", screen.get("depth")), ("tool_version", (env.get("tool") or {}).get("version")),
                       ("sweep_version", (doc.get("sweep") or {}).get("version"))):
        if value not in (None, ""):
            ET.SubElement(properties, "property", name=key, value=_text(value))
    counts = {"failure": 0, "error": 0, "skipped": 0}
    seconds = 0.0
    for entry in doc["modes"]:
        outcome = _case(suite, entry)
        if outcome:
            counts[outcome] += 1
        seconds += float(suite[-1].get("time"))
    for element in (root, suite):
        element.set("tests", str(len(doc["modes"])))
        element.set("failures", str(counts["failure"]))
        element.set("errors", str(counts["error"]))
        element.set("time", "%.3f" % seconds)
    suite.set("skipped", str(counts["skipped"]))
    ET.indent(root)
    return ET.tostring(root, encoding="utf-8", xml_declaration=True) + b"\n"


def write(report, path):
    """Write the XML beside `path` first, then put it in place: a reader never sees half a file."""
    data = to_xml(report)
    temporary = "%s.new.%d" % (path, os.getpid())
    try:
        with open(temporary, "wb") as f:
            f.write(data)
        os.replace(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 2:
        print("usage: junit.py REPORT OUT.xml  (REPORT: a report folder, its .tar.gz or report.json)", file=sys.stderr)
        return 2
    try:
        write(argv[0], argv[1])
    except (compare.ReportError, OSError) as e:
        print("junit.py: %s" % e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
