"""JUnit XML of a sweep, one test case per mode, so a CI shows the sweep as tests.

    to_xml(report) -> bytes;  write(report, path)      (report: records.Report)
    python3 -m talvorin_sweep junit REPORT OUT.xml     (REPORT: a report folder, its .tar.gz or report.json)

Each result's outcome is its own (results.Result.junit): wrong and mismatch are
failures; failed, hung and crashed errors; refused and unjudged skipped (nothing
was judged); right and scaled pass, a scaled one with a property that says how
it was shown. With --waited a mode's case takes the graver of its two runs, and
its text names both.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

from . import command, compare
from .results import Result

NAME = "junit"
DESCRIPTION = "a sweep report as JUnit XML, one test case per mode"
# Characters XML 1.0 cannot hold at all; a console's text may bring them.
_NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def _text(value):
    return _NOT_XML.sub("\ufffd", "" if value is None else str(value))


def _figure(rec, name, unit):
    figure = rec.figure(name)
    if figure["value"] is None:
        return "%s missing" % unit
    below = ", below the clock's resolution" if figure["below_resolution"] else ""
    return "%g %s (%s ticks%s)" % (figure["value"], unit, figure["ticks"], below)


def _run_text(label, rec):
    lines = ["%s: %s%s" % (label, rec.result, " (%s)" % rec.reason if rec.reason else ""),
             "  status %s, verdict %s" % (rec.status, rec.verdict),
             "  " + ", ".join((_figure(rec, "fps", "FPS"), _figure(rec, "mb_s", "MB/s")))]
    if rec.refresh:
        lines.append("  refresh: " + rec.refresh)
    for name in sorted(rec.files):
        lines.append("  %s: %s" % (name, rec.path(name)))
    return lines


def _case(suite, entry):
    runs = [(which + " run", rec) for which, rec in entry.runs()]
    seconds = sum(rec.seconds or 0 for _, rec in runs)
    case = ET.SubElement(suite, "testcase", name=_text(entry.mode.name),
                         classname="talvorin-sweep." + ("full_screen" if entry.mode.full_screen else "window"),
                         time="%.3f" % seconds)
    label, worst = max(runs, key=lambda pair: pair[1].result.gravity)
    outcome = worst.result.junit
    scaled = [(name, rec) for name, rec in runs if rec.result is Result.SCALED]
    if scaled:
        # A pass, but not the display mode asked: CI shows how the picture was shown.
        properties = ET.SubElement(case, "properties")
        for name, rec in scaled:
            ET.SubElement(properties, "property", name="scaled" if len(runs) == 1 else "scaled (%s)" % name,
                          value=_text(rec.reason))
    if outcome:
        message = "%s%s" % (worst.result, ": " + worst.reason if worst.reason else "")
        if len(runs) > 1:
            message = "%s: %s" % (label, message)
        element = ET.SubElement(case, outcome, message=_text(message))
        if outcome != "skipped":
            element.set("type", worst.result.word)
            element.text = _text(message)
    out = ET.SubElement(case, "system-out")
    out.text = _text("\n".join(line for name, rec in runs for line in _run_text(name, rec)) + "\n")
    return outcome


def to_xml(report):
    env = report.environment or {}
    server = env.get("x_server") or {}
    sdl = env.get("sdl") or {}
    screen = (env.get("display") or {}).get("screen") or {}
    started = report.started if isinstance(report.started, str) else report.started.isoformat(timespec="seconds")
    name = "talvorin-sweep on %s" % (env.get("host") or "an unknown host")
    root = ET.Element("testsuites", name="talvorin-sweep")
    suite = ET.SubElement(root, "testsuite", name=_text(name), hostname=_text(env.get("host") or ""),
                          timestamp=_text((started or "")[:19]))
    properties = ET.SubElement(suite, "properties")
    for key, value in (("x_server", " ".join(str(v) for v in (server.get("vendor"), server.get("version") or
                                                              server.get("release")) if v is not None)),
                       ("sdl", " ".join(str(v) for v in (sdl.get("path"), sdl.get("version")) if v)),
                       ("screen_depth", screen.get("depth")), ("tool_version", (env.get("tool") or {}).get("version")),
                       ("sweep_version", report.version)):
        if value not in (None, ""):
            ET.SubElement(properties, "property", name=key, value=_text(value))
    counts = {"failure": 0, "error": 0, "skipped": 0}
    seconds = 0.0
    for entry in report.modes:
        outcome = _case(suite, entry)
        if outcome:
            counts[outcome] += 1
        seconds += float(suite[-1].get("time"))
    for element in (root, suite):
        element.set("tests", str(len(report.modes)))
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


def arguments(parser):
    parser.add_argument("report", metavar="REPORT", help="a report folder, its .tar.gz or report.json")
    parser.add_argument("out", metavar="OUT.xml", help="the JUnit file to write")


def run(args, prog):
    try:
        write(compare.load(args.report), args.out)
    except (compare.ReportError, OSError) as e:
        print("%s: %s" % (prog, e), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(command.main(sys.modules[__name__]))
