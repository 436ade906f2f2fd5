"""The command line: `talvorin-sweep [options] [MODE ...]` sweeps; `collect`,
`matrix`, `compare` and `junit` work on the reports users send, with no display
and no tool. One parser, a subparser each; a command line without a subcommand
is the sweep's."""
import argparse
import os
import re
import signal
import sys

from . import VERSION, Refusal, collect, compare, expect, junit, matrix, outdir
from .modes import Mode, ModeError, default_modes
from .results import CANNOT, OK, OK_WORDS, Result, either
from .sweep import DEFAULT_OUT, Context, Options, say, sweep
from . import xserver

SUBCOMMANDS = {module.NAME: module for module in (collect, matrix, compare, junit)}
# What Xvfb can make a screen of.
SCREEN_DEPTHS = (8, 15, 16, 24, 30)
_SCREEN = re.compile(r"^([0-9]{1,5})[xX]([0-9]{1,5})[xX]([0-9]{1,2})$")
MAX_JOBS = 64
# Each try and repetition is a whole run of the tool: past these a sweep would run for days.
MAX_RETRY, MAX_REPEAT = 10, 100


def _usage(prog):
    return ("%s [--out DIR] [--tool PATH] [--waited] [--private] [--screen WxHxD] [--timeout SECONDS] "
            "[--display-modes] [--small] [--baseline OLD] [--share S] [--rerun OLD] [--junit FILE]\n"
            "       %s [--expect FILE] [--retry N] [--repeat N] [--jobs N] [MODE ...]\n"
            "       %s collect --db FILE [--jobs N] BUNDLE ...\n"
            "       %s matrix --db FILE --out PAGE.html [--columns N]\n"
            "       %s compare [--share S] OLD NEW\n"
            "       %s junit REPORT OUT.xml" % ((prog,) * 6))


def _sweep_arguments(parser, prog):
    parser.add_argument("-h", "--help", action="help", help="show this help and exit")
    parser.add_argument("-V", "--version", action="version", version="%s %s" % (prog, VERSION),
                        help="show the version and exit")
    parser.add_argument("--out", default=DEFAULT_OUT, metavar="DIR",
                        help="where the report goes (default: %s); DIR.tar.gz beside it" % DEFAULT_OUT)
    parser.add_argument("--tool", metavar="PATH", help="the talvorin binary or a wrapper to run")
    parser.add_argument("--waited", action="store_true",
                        help="run each mode a second time with a crtc.cfg that says use_vsync = 1")
    parser.add_argument("--private", action="store_true", help="always use a private Xvfb")
    parser.add_argument("--screen", metavar="WxHxD",
                        help="the private Xvfb's screen, such as 1280x1024x16 (implies --private)")
    parser.add_argument("--display-modes", action="store_true",
                        help="sweep the modes the display lists (RandR), full screen, at every depth")
    parser.add_argument("--timeout", default="60", metavar="SECONDS",
                        help="end a run that takes longer (default 60)")
    parser.add_argument("--small", action="store_true",
                        help="keep full captures only of modes not right; thumbnails for the rest")
    parser.add_argument("--baseline", metavar="OLD",
                        help="compare with an earlier report (its folder or .tar.gz); exit 1 on a regression")
    parser.add_argument("--share", metavar="S",
                        help="with --baseline, list figures that moved by more than this share (default: from the "
                             "spread --repeat measured, else %g); a move inside the spread is never listed"
                             % compare.DEFAULT_SHARE)
    parser.add_argument("--rerun", metavar="OLD",
                        help="run only the modes of an earlier report that were not %s" % either(OK_WORDS))
    parser.add_argument("--junit", metavar="FILE", help="also write the results as JUnit XML, one case per mode")
    parser.add_argument("--expect", metavar="FILE",
                        help="the results expected of modes (CSV mode,expected or JSON); only results not expected "
                             "fail the sweep")
    parser.add_argument("--retry", default="0", metavar="N",
                        help="run each failure not expected again up to N times; one that passes is a flake (default 0)")
    parser.add_argument("--repeat", default="1", metavar="N",
                        help="run each mode N times; its figures are the median, with their spread (default 1)")
    parser.add_argument("--jobs", default="1", metavar="N",
                        help="run up to N modes side by side, each on a screen of its own (default 1, at most %d)"
                             % MAX_JOBS)
    parser.add_argument("--wayland", choices=("xwayland", "native"),
                        help="run on a private weston (or the session's own Wayland compositor): through "
                             "XWayland, or with 'native' as Wayland clients (the compatibility library)")
    parser.add_argument("modes", nargs="*", metavar="MODE")


def parser(prog):
    top = argparse.ArgumentParser(prog=prog, usage=_usage(prog), add_help=False)
    commands = top.add_subparsers(dest="command")
    _sweep_arguments(commands.add_parser(
        "sweep", prog=prog, usage=_usage(prog), add_help=False,
        description="Runs the tool once per mode and checks every picture against its model.",
        epilog="MODE is WxHxBPP (a window) or WxHxBPP:LFB (full screen; :BS is a window). Exit status: 0 every "
               "mode %s (or as expected), 1 a mode %s and not expected to be, 2 the sweep could not start, 3 some "
               "modes could not be judged, 130 interrupted; with --baseline 1 also on any regression."
               % (either(OK_WORDS + ("flake",)), either(r.word for r in Result if r.failing))), prog)
    for name, module in SUBCOMMANDS.items():
        module.arguments(commands.add_parser(name, prog="%s %s" % (prog, name), description=module.DESCRIPTION))
    return top


def parse_screen(text):
    m = _SCREEN.match(text)
    if not m:
        raise Refusal("--screen takes WxHxD, for example 1280x1024x16, not '%s'" % text)
    w, h, d = (int(v) for v in m.groups())
    if not (1 <= w <= xserver.PRIVATE_LIMIT[0] and 1 <= h <= xserver.PRIVATE_LIMIT[1]) or d not in SCREEN_DEPTHS:
        raise Refusal("--screen '%s': width and height go from 1 to %d x %d, the depth is one of %s" % (
            text, xserver.PRIVATE_LIMIT[0], xserver.PRIVATE_LIMIT[1], ", ".join(str(v) for v in SCREEN_DEPTHS)))
    return (w, h, d)


def _load(option, path):
    try:
        return compare.load(path)
    except compare.ReportError as e:
        raise Refusal("%s: %s" % (option, e)) from None


def _count(option, text, low, high):
    if not re.fullmatch(r"[0-9]{1,3}", text or "") or not low <= int(text) <= high:
        raise Refusal("%s takes a whole number from %d to %d, not '%s'" % (option, low, high, text))
    return int(text)


def options(args, argv):
    """The sweep's Options from its parsed arguments, and the --baseline report; Refusal for what
    cannot run."""
    try:
        share = compare.share_argument(args.share) if args.share is not None else None
    except argparse.ArgumentTypeError as e:
        raise Refusal("--share takes %s" % e) from None
    retry = _count("--retry", args.retry, 0, MAX_RETRY)
    repeat = _count("--repeat", args.repeat, 1, MAX_REPEAT)
    jobs = _count("--jobs", args.jobs, 1, MAX_JOBS)
    if jobs > 1 and args.wayland:
        raise Refusal("--jobs runs modes on private X screens of their own; it does not go with --wayland")
    if args.expect is not None and not args.expect:
        raise Refusal("--expect needs a file name")
    try:
        expectations = expect.load(args.expect) if args.expect else None
    except expect.Unusable as e:
        raise Refusal("--expect: %s" % e) from None
    baseline = _load("--baseline", args.baseline) if args.baseline else None
    rerun_of = None
    screen = parse_screen(args.screen) if args.screen is not None else None
    if args.display_modes and (args.modes or args.rerun):
        raise Refusal("--display-modes takes the display's own modes; give no MODE nor --rerun with it")
    waited = args.waited
    if args.rerun:
        if args.modes:
            raise Refusal("--rerun takes its modes from the earlier report; give no MODE with it")
        again = _load("--rerun", args.rerun)
        modes = compare.rerun_modes(again)
        rerun_of = {"started": compare.started_text(again.started), "host": (again.environment or {}).get("host") or ""}
        # Run as before: a mode whose waited run failed is run waited again.
        waited = waited or bool(again.options.get("waited"))
    elif args.display_modes:
        modes = []  # known once the display is chosen
    elif args.modes:
        try:
            modes = [Mode.parse(m) for m in args.modes]
        except ModeError as e:
            raise Refusal(str(e)) from None
    else:
        modes = default_modes()
    if not re.fullmatch(r"[1-9][0-9]{0,4}", args.timeout):
        raise Refusal("--timeout takes whole seconds from 1 to 99999, not '%s'" % args.timeout)
    if not args.out:
        raise Refusal("--out needs a directory name")
    if args.junit is not None and not args.junit:
        raise Refusal("--junit needs a file name")
    seen = set()
    for m in modes:
        if m in seen:
            raise Refusal("mode %s is given twice" % m.name)
        seen.add(m)
    tool = args.tool or os.environ.get("TALVORIN_SWEEP_TOOL")
    if not tool:
        raise Refusal("no tool to run: give --tool PATH")
    if not (os.path.isfile(tool) and os.access(tool, os.X_OK)):
        raise Refusal("%s is not an executable file" % tool)
    return Options(tool=os.path.abspath(tool), modes=modes, argv=list(argv), out=args.out, waited=waited,
                   private=args.private or screen is not None, screen=screen, display_modes=args.display_modes,
                   timeout=int(args.timeout), small=args.small, baseline=args.baseline, share=share,
                   rerun=args.rerun, junit=args.junit, wayland=args.wayland, expect=args.expect,
                   expectations=expectations, retry=retry, repeat=repeat, jobs=jobs, rerun_of=rerun_of), baseline


def wayland_word(argv):
    """A bare --wayland means XWayland; the word after it is its value only when it names a path,
    so `--wayland 640x480x16` stays a mode."""
    for i, word in enumerate(argv):
        if word == "--wayland":
            path = argv[i + 1] if i + 1 < len(argv) and argv[i + 1] in ("xwayland", "native") else None
            return argv[:i] + ["--wayland=%s" % (path or "xwayland")] + argv[i + (2 if path else 1):]
    return argv


def main(argv=None):
    prog = os.environ.get("TALVORIN_SWEEP_COMMAND") or os.path.basename(sys.argv[0])
    if prog == "__main__.py":
        prog = "talvorin-sweep"
    argv = wayland_word(sys.argv[1:] if argv is None else list(argv))
    name = argv[0] if argv and argv[0] in SUBCOMMANDS else "sweep"
    args = parser(prog).parse_args(argv if name != "sweep" else ["sweep"] + argv)
    if name != "sweep":
        return SUBCOMMANDS[name].run(args, "%s %s" % (prog, name))
    return run_sweep(args, argv, prog)


def run_sweep(args, argv, prog):
    try:
        opts, baseline = options(args, argv)
        if not opts.modes and not opts.display_modes:
            say(prog, "nothing to run again: every mode of %s was %s" % (opts.rerun, either(OK_WORDS)))
            return OK
        ctx = Context(options=opts, prog=prog, place=outdir.Place(opts.out), baseline=baseline)
        ctx.place.check()
        ctx.place.lock()
    except Refusal as e:
        say(prog, str(e))
        return CANNOT
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, ctx.stop.handler)
    try:
        # Checked again under the lock: a sweep that just ended may have written DIR.
        ctx.place.check()
        return sweep(ctx)
    except Refusal as e:
        say(prog, str(e))
        return CANNOT
    finally:
        ctx.place.unlock()
