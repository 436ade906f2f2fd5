"""JUnit XML of a sweep, one test case per mode, so a CI shows the sweep as tests.

    to_xml(report) -> bytes;  write(report, path)      (report: records.Report)
    python3 -m talvorin_sweep junit REPORT OUT.xml     (REPORT: a report folder, its .tar.gz or report.json)

Each result's outcome is its own (results.Result.junit): wrong and mismatch are
failures; failed, hung and crashed errors; refused and unjudged skipped (nothing
was judged); right, scaled and flake pass, a scaled one with a property that
says how it was shown, a flake with its tries. With --expect only what was not
expected fails: an expected failure is a skipped case whose message names the
result expected, a fix passes with a property saying to update the
expectations. With --waited a mode's case takes the graver of its two runs, and
its text names both.

The suite's name says the configuration (library, screen, window manager or
compositor, host), and so does every case's classname, so that the files of
many CI jobs merge without two cases of one name; its properties carry the
environment. A case's system-out ends with `[[ATTACHMENT|path]]` lines for the
picture, the diff and the expected picture (see _attachments).
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

from . import command, compare
from .results import Result, Verdict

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
    if rec.expected is not None:
        lines.append("  expected %s: %s%s" % (rec.expected, rec.outcome,
                                             ", update the expectations" if rec.outcome == "fixed" else ""))
    if rec.refresh:
        lines.append("  refresh: " + rec.refresh)
    if rec.spread:
        lines.append("  over %d repetitions: %s" % (len(rec.repeats), ", ".join(
            "%s %g..%g" % (name, low, high) for name, (low, high) in sorted(rec.spread.items()))))
    for name in sorted(rec.files):
        lines.append("  %s: %s" % (name, rec.path(name)))
    for n, done in enumerate(rec.tries or (), 1):
        lines.append("  try %d: %s%s, in %s" % (n, done.result, " (%s)" % done.reason if done.reason else "",
                                                  done.folder))
    return lines


# What a CI system shows beside a case, best first.
ATTACHED = ("picture", "diff", "expected")


def _attachments(runs, folder):
    """`[[ATTACHMENT|path]]` lines, which the JUnit readers of Jenkins and GitLab take from a case's
    system-out, for the pictures of each run and try that are in the report folder. A path is
    relative to the directory the sweep ran in, which CI systems resolve it from (the workspace, the
    project directory), and absolute where the report lies outside it."""
    if folder is None:
        return []
    here = os.getcwd()
    lines = []
    for _, rec in runs:
        for done in rec.tries or [rec]:
            for key in ATTACHED:
                path = done.path(key)
                if path is None:
                    continue
                full = os.path.abspath(os.path.join(folder, path))
                if not os.path.isfile(full):
                    continue
                inside = full.startswith(here.rstrip("/") + "/")
                line = "[[ATTACHMENT|%s]]" % (os.path.relpath(full, here) if inside else full)
                if line not in lines:
                    lines.append(line)
    return lines


def _outcome(runs):
    """(element or None, message, label, record) of a case: the gravest failure not expected; else a
    skip for a result expected to go wrong or not be judged, or for what ran no judged picture."""
    failing = [pair for pair in runs if pair[1].failing]
    label, worst = max(failing or runs, key=lambda pair: pair[1].result.gravity)
    message = "%s%s" % (worst.result, ": " + worst.reason if worst.reason else "")
    if failing:
        if worst.expected is not None:
            message += " (expected %s)" % worst.expected
        return worst.result.junit, message, label, worst
    if worst.outcome == "expected" and worst.result.verdict is not Verdict.PASS:
        return "skipped", "expected %s: %s" % (worst.expected, message), label, worst
    if worst.result.junit == "skipped":
        return "skipped", message, label, worst
    return None, message, label, worst


def _case(suite, entry, classname, folder):
    runs = [(which + " run", rec) for which, rec in entry.runs()]
    seconds = sum(rec.seconds or 0 for _, rec in runs)
    case = ET.SubElement(suite, "testcase", name=_text(entry.mode.name),
                         classname=classname + "." + ("full_screen" if entry.mode.full_screen else "window"),
                         time="%.3f" % seconds)
    outcome, message, label, worst = _outcome(runs)
    noted = [(key, name, rec) for name, rec in runs for key, value in (
        ("scaled", rec.result is Result.SCALED), ("flake", rec.result is Result.FLAKE),
        ("fixed", rec.outcome == "fixed")) if value]
    if noted:
        # A pass, but one to know about: CI shows how the picture was shown, a flake's tries, a fix.
        properties = ET.SubElement(case, "properties")
        for key, name, rec in noted:
            value = rec.reason if key != "fixed" else "expected %s, now %s: update the expectations" % (
                rec.expected, rec.result)
            ET.SubElement(properties, "property", name=key if len(runs) == 1 else "%s (%s)" % (key, name),
                          value=_text(value))
    if outcome:
        if len(runs) > 1:
            message = "%s: %s" % (label, message)
        element = ET.SubElement(case, outcome, message=_text(message))
        if outcome != "skipped":
            element.set("type", worst.result.word)
            element.text = _text(message)
    out = ET.SubElement(case, "system-out")
    lines = [line for name, rec in runs for line in _run_text(name, rec)] + _attachments(runs, folder)
    out.text = _text("\n".join(lines) + "\n")
    return outcome


def _version(part):
    return (part or {}).get("version") or "unknown"


def configuration(env):
    """What a sweep ran on, in words that tell CI jobs apart: the library, the screen, the window
    manager or compositor, the host. Older reports lack the later facts; they read as unknown."""
    sdl = env.get("sdl") or {}
    sdl2 = sdl.get("sdl2") if isinstance(sdl.get("sdl2"), dict) else None
    if not sdl:
        library = "SDL unknown"
    elif sdl.get("compatibility"):
        library = "compatibility %s%s" % (_version(sdl), " over SDL %s" % _version(sdl2) if sdl2 else "")
    else:
        library = "classic %s" % _version(sdl)
    screen = (env.get("display") or {}).get("screen") or {}
    size = "%sx%sx%s" % (screen["width"], screen["height"], screen["depth"]) if screen else "screen unknown"
    compositor = env.get("compositor") if isinstance(env.get("compositor"), dict) else None
    manager = env.get("window_manager") if isinstance(env.get("window_manager"), dict) else None
    if compositor:
        desktop = "%s %s%s" % (compositor.get("name") or "Wayland session", compositor.get("version") or "",
                               " natively" if compositor.get("path") == "wayland" else " through XWayland")
        desktop = desktop.replace("  ", " ")
    elif manager:
        desktop = manager.get("name") or "a window manager"
    elif "window_manager" in env:
        desktop = "no window manager"
    else:
        desktop = "window manager unknown"
    return "%s, %s, %s, on %s" % (library, size, desktop, env.get("host") or "an unknown host")


def _environment(env, report):
    """(name, value) properties of where the sweep ran, each fact as far as the report has it."""
    server = env.get("x_server") or {}
    sdl = env.get("sdl") or {}
    kernel = env.get("kernel") or {}
    screen = (env.get("display") or {}).get("screen") or {}
    facts = [("host", env.get("host")),
             ("kernel", " ".join(str(kernel[k]) for k in ("name", "release", "machine") if kernel.get(k))),
             ("cpu", (env.get("cpu") or {}).get("model")),
             ("x_server", " ".join(str(v) for v in (server.get("vendor"), server.get("version") or
                                                    server.get("release")) if v is not None)),
             ("screen", "%sx%sx%s" % (screen["width"], screen["height"], screen["depth"]) if screen else None),
             ("screen_depth", screen.get("depth")),
             ("sdl", " ".join(str(v) for v in (sdl.get("path"), sdl.get("version")) if v)),
             ("sdl_library", "compatibility" if sdl.get("compatibility") else "classic" if sdl else None),
             ("video_driver", sdl.get("video_driver"))]
    if isinstance(sdl.get("sdl2"), dict):
        facts.append(("sdl2", " ".join(str(v) for v in (sdl["sdl2"].get("path"), sdl["sdl2"].get("version")) if v)))
    driver = env.get("x_driver")
    if isinstance(driver, dict):
        facts.append(("x_driver", " ".join(str(v) for v in (driver.get("name"), driver.get("version")) if v)))
    for n, adapter in enumerate(a for a in env.get("adapters") or () if isinstance(a, dict)):
        facts.append(("adapter" if n == 0 else "adapter %d" % (n + 1), "%s %s [%s:%s] driver %s" % (
            adapter.get("vendor") or "?", adapter.get("device") or "?", adapter.get("vendor_id"),
            adapter.get("device_id"), adapter.get("driver") or "none")))
    manager = env.get("window_manager")
    if isinstance(manager, dict):
        facts.append(("window_manager", "%s (%s)" % (manager.get("name"), manager.get("how"))))
    compositor = env.get("compositor")
    if isinstance(compositor, dict):
        facts.append(("compositor", " ".join(str(v) for v in (compositor.get("name"), compositor.get("version"),
                                                              compositor.get("path")) if v)))
    for library in env.get("libraries") or ():
        if isinstance(library, dict):
            facts.append(("library", "%s%s" % (library.get("path"), " (preloaded)" if library.get("preloaded") else "")))
    facts += [("tool_version", (env.get("tool") or {}).get("version")), ("sweep_version", report.version),
              ("jobs", (report.options or {}).get("jobs"))]
    if report.expectations:
        facts.append(("expectations", report.expectations.get("path")))
    return [(key, value) for key, value in facts if value not in (None, "")]


def _slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_")


def to_xml(report, folder=None):
    """The JUnit document of `report`; `folder`, the report folder, for the pictures' attachments."""
    env = report.environment or {}
    started = report.started if isinstance(report.started, str) else report.started.isoformat(timespec="seconds")
    name = configuration(env)
    root = ET.Element("testsuites", name="talvorin-sweep")
    suite = ET.SubElement(root, "testsuite", name=_text("talvorin-sweep: " + name), hostname=_text(env.get("host") or ""),
                          timestamp=_text((started or "")[:19]))
    properties = ET.SubElement(suite, "properties")
    for key, value in _environment(env, report):
        ET.SubElement(properties, "property", name=key, value=_text(value))
    counts = {"failure": 0, "error": 0, "skipped": 0}
    seconds = 0.0
    classname = "talvorin-sweep." + _slug(name)
    for entry in report.modes:
        outcome = _case(suite, entry, classname, folder)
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


def write(report, path, folder=None):
    """Write the XML beside `path` first, then put it in place: a reader never sees half a file."""
    data = to_xml(report, folder)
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
        # The pictures of a report folder are attached; an archive's are not to be reached.
        folder = args.report if os.path.isdir(args.report) else None
        if folder is None and os.path.basename(args.report) == "report.json":
            folder = os.path.dirname(args.report) or "."
        write(compare.load(args.report), args.out, folder)
    except (compare.ReportError, OSError) as e:
        print("%s: %s" % (prog, e), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(command.main(sys.modules[__name__]))
