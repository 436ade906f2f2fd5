"""Expected results: what a driver's maker knows a mode gives, kept in the driver's
repository, so that a CI fails only on what is new.

    load(path) -> Expectations, or Unusable (one line: the file, the line, the reason)
and in results.py, beside the kinds they judge, the one definition of a failure:
    verdict(result, expected) -> results.Verdict: the one answer to "is this a failure?"
    outcome(result, expected) -> None (nothing expected), "expected", "unexpected" or "fixed"

The file is CSV, one `mode,expected` a line, or JSON, one object of mode -> expected:

    # compatibility library 1.2.68 on a 1280x1024 screen: full screen is scaled
    mode,expected
    *:LFB,scaled
    640x480x15,refused
    1024x768x24:LFB,wrong
    800x600x32,flake

A mode is a mode's name (640x480x16, 640x480x16:LFB) or a pattern of one, with
`*`, `?` and `[...]` as the shell has them (`*:LFB` every full-screen mode,
`*x8` every 8-bit window, `1024x768x*` both kinds at that size). An exact name
wins over every pattern; among patterns the first in the file wins, so a file
reads from the particular to the general. `#` starts a comment; a first line
`mode,expected` is a header. The expected word is a result (right, wrong,
mismatch, refused, scaled, flake, failed, hung, crashed, unjudged); `flake`
accepts a pass and a failure alike.

What a result means given its expectation:
    the result expected (or a pass or failure where flake is)   expected    passes
    a pass where a failure or unjudged was expected             fixed       passes: update the expectations
    any other pass                                              unexpected  passes
    a failure not expected                                      unexpected  fails
    unjudged not expected                                       unexpected  not known
A fix passes rather than fails: a driver's fix must not turn an unrelated job
red; the summary, the page and JUnit say to update the expectations instead.
"""
import dataclasses
import fnmatch
import json
import re

from . import intake
from .modes import Mode, ModeError
from .results import WORDS

# A maker's file lists tens of lines; this is past any real one.
MAX_SIZE = 1 << 20
MAX_ENTRIES = 10000
# 65535x65535x255:LFB is 19 characters; a report names patterns that took no mode, so they stay short.
MAX_PATTERN = 64
_PATTERN = re.compile(r"^[0-9xX*?\[\]!-]+(:[A-Za-z*?\[\]!-]+)?$")
_WILD = re.compile(r"[*?\[]")

Unusable = intake.Unusable


def _q(value):
    return "'%s'" % intake._quote(value)


@dataclasses.dataclass
class Entry:
    """One line of the file: a mode or a pattern of modes, and the word expected."""
    pattern: str
    expected: str
    line: int

    @property
    def exact(self):
        return not _WILD.search(self.pattern)


@dataclasses.dataclass
class Expectations:
    path: str
    entries: list

    def __post_init__(self):
        self._exact = {e.pattern: e for e in self.entries if e.exact}
        self._patterns = [e for e in self.entries if not e.exact]

    def entry(self, mode):
        """The entry that says what `mode` (a Mode or a name) gives, or None."""
        name = Mode.of(mode).name if not isinstance(mode, str) else mode
        if name in self._exact:
            return self._exact[name]
        return next((e for e in self._patterns if fnmatch.fnmatchcase(name, e.pattern)), None)

    def expected(self, mode):
        entry = self.entry(mode)
        return entry.expected if entry else None

    def unmatched(self, modes):
        """The entries no mode of `modes` took (a typo, or a mode no longer swept)."""
        taken = {id(self.entry(m)) for m in modes}
        return [e for e in self.entries if id(e) not in taken]

    def to_json(self, modes):
        return {"path": self.path, "entries": len(self.entries),
                "unmatched": [{"mode": e.pattern, "expected": e.expected, "line": e.line}
                              for e in self.unmatched(modes)]}


def _where(path, line):
    return "%s:%d" % (intake.shown(path), line)


def _entry(path, line, mode, word):
    mode, word = mode.strip(), word.strip().lower()
    if not mode:
        raise Unusable("%s: no mode before the comma" % _where(path, line))
    if len(mode) > MAX_PATTERN:
        raise Unusable("%s: a mode of %d characters: no mode or pattern of one is longer than %d" % (
            _where(path, line), len(mode), MAX_PATTERN))
    if word not in WORDS:
        raise Unusable("%s: %s is not a result: write one of %s" % (
            _where(path, line), _q(word), ", ".join(WORDS)))
    if _WILD.search(mode):
        # Names are written 640x480x16:LFB: a pattern is matched against that spelling.
        size, colon, kind = mode.partition(":")
        pattern = size.lower() + colon + kind.upper()
        if not _PATTERN.match(pattern):
            raise Unusable("%s: %s is no pattern of mode names (such as *:LFB or 640x480x*)" % (
                _where(path, line), _q(mode)))
        try:
            re.compile(fnmatch.translate(pattern))
        except re.error as e:
            raise Unusable("%s: %s: %s" % (_where(path, line), _q(mode), e)) from None
        return Entry(pattern, word, line)
    try:
        return Entry(Mode.parse(mode).name, word, line)
    except ModeError as e:
        raise Unusable("%s: %s" % (_where(path, line), intake.shown(e))) from None


def _csv(path, text):
    entries = []
    for number, raw in enumerate(text.split("\n"), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        fields = line.split(",")
        if len(fields) != 2:
            raise Unusable("%s: a line is mode,expected; this one has %d fields" % (_where(path, number), len(fields)))
        if not entries and [f.strip().lower() for f in fields] == ["mode", "expected"]:
            continue
        entries.append(_entry(path, number, *fields))
    return entries


class _Pairs(list):
    """A JSON object's (key, value) pairs in their order, duplicates kept."""


def _json(path, text):
    try:
        doc = json.loads(text, object_pairs_hook=_Pairs)
    except json.JSONDecodeError as e:
        raise Unusable("%s: not JSON: %s" % (_where(path, e.lineno), e.msg)) from None
    except RecursionError:
        raise Unusable("%s: nested too deep" % _where(path, 1)) from None
    if not isinstance(doc, _Pairs):
        raise Unusable("%s: the JSON is an object of mode -> expected result" % _where(path, 1))
    entries, at = [], 0
    for mode, word in doc:
        # The line the key stands on, for the message: keys are found in their order.
        found = text.find(json.dumps(mode), at)
        at = found + 1 if found >= 0 else at
        line = text.count("\n", 0, found) + 1 if found >= 0 else 1
        if not isinstance(mode, str) or not isinstance(word, str):
            raise Unusable("%s: the result expected of %s is not a word" % (_where(path, line), _q(mode)))
        entries.append(_entry(path, line, mode, word))
    return entries


def load(path):
    """The expectations in `path`; Unusable, naming the file and line, for one that cannot be used."""
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_SIZE + 1)
    except OSError as e:
        raise Unusable("%s: %s" % (intake.shown(path), e.strerror or e)) from None
    if len(data) > MAX_SIZE:
        raise Unusable("%s: larger than %d bytes: no list of expected results is" % (intake.shown(path), MAX_SIZE))
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data.count(b"\n", 0, e.start) + 1
        raise Unusable("%s: not UTF-8 text" % _where(path, line)) from None
    text = text.lstrip("\ufeff")
    entries = _json(path, text) if text.lstrip()[:1] in ("{", "[") else _csv(path, text)
    if len(entries) > MAX_ENTRIES:
        raise Unusable("%s: more than %d entries" % (_where(path, entries[MAX_ENTRIES].line), MAX_ENTRIES))
    seen = {}
    for e in entries:
        if e.pattern in seen:
            raise Unusable("%s: %s is given again (first on line %d)" % (
                _where(path, e.line), _q(e.pattern), seen[e.pattern]))
        seen[e.pattern] = e.line
    return Expectations(path, entries)
