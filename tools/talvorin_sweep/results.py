"""The result of a run: one ordered type that every writer and reader takes its
meaning from, so that the exit status, JUnit, the comparison with a baseline,
the page and the matrix cannot disagree about a kind.

Ordered by gravity, as piglit orders its statuses: a pass, a pass that needs no
work (refused: the tool said no cleanly), a pass with something to know (scaled:
right, but the display's resolution never changed), a pass to look into (flake:
it failed, then passed when run again), nothing known (unjudged),
then what went wrong, from a mode other than asked up to a run that never
ended well (failed, hung, crashed). The gravest run of a mode is the mode's.
"""
import enum

# The sweep's own exit statuses.
OK, FAULT, CANNOT, UNJUDGED, INTERRUPTED = 0, 1, 2, 3, 130


class Verdict(enum.Enum):
    """What a result asks of the person reading it."""
    PASS = OK          # nothing to do
    UNKNOWN = UNJUDGED  # look again: nothing was judged
    FAIL = FAULT       # something is wrong


class Result(enum.Enum):
    """Declared in the order people read totals in; compared by gravity."""

    def __new__(cls, word, gravity, verdict, junit, colour, ink="#111"):
        member = object.__new__(cls)
        member._value_ = word
        member.word, member.gravity, member.verdict = word, gravity, verdict
        # JUnit's element for the case (None: it passes), and the page's colours.
        member.junit, member.colour, member.ink = junit, colour, ink
        return member

    # Failures warm, the not-judged cold, passes green; distinct in grey print too.
    RIGHT = ("right", 0, Verdict.PASS, None, "#b7e4b0")
    WRONG = ("wrong", 6, Verdict.FAIL, "failure", "#f4a09a")
    MISMATCH = ("mismatch", 5, Verdict.FAIL, "failure", "#f7c873")
    REFUSED = ("refused", 1, Verdict.PASS, "skipped", "#d9d9d9")
    SCALED = ("scaled", 2, Verdict.PASS, None, "#8fd3c4")
    # A pass: the last try was right, so a CI stays green; but the graver of the passes, so a
    # matrix cell or a mode's runs show it over right and scaled, and below anything not known.
    # Olive, a green gone yellow: neither a pass's green nor unjudged's pale yellow.
    FLAKE = ("flake", 3, Verdict.PASS, None, "#c8c85a")
    FAILED = ("failed", 7, Verdict.FAIL, "error", "#e39ad6")
    HUNG = ("hung", 8, Verdict.FAIL, "error", "#9fb8f2")
    CRASHED = ("crashed", 9, Verdict.FAIL, "error", "#c0392b", "#fff")
    UNJUDGED = ("unjudged", 4, Verdict.UNKNOWN, "skipped", "#fff3a8")

    def __str__(self):
        return self.word

    # Equal to its word as well, as piglit's statuses are: a report's text and the type meet.
    def __eq__(self, other):
        if isinstance(other, str):
            return self.word == other
        return self is other

    def __hash__(self):
        return hash(self.word)

    def __lt__(self, other):
        return self.gravity < other.gravity if isinstance(other, Result) else NotImplemented

    def __le__(self, other):
        return self.gravity <= other.gravity if isinstance(other, Result) else NotImplemented

    def __gt__(self, other):
        return self.gravity > other.gravity if isinstance(other, Result) else NotImplemented

    def __ge__(self, other):
        return self.gravity >= other.gravity if isinstance(other, Result) else NotImplemented

    @classmethod
    def of(cls, word):
        """The result a report names; ValueError for a word the sweep does not have."""
        if isinstance(word, Result):
            return word
        try:
            return cls(word)
        except ValueError:
            raise ValueError("unknown result %r" % (word,)) from None

    @property
    def failing(self):
        return self.verdict is Verdict.FAIL

    @property
    def ok(self):
        """Right, refused or scaled: nothing to run again, nothing to look into (a flake passes,
        but is to be looked into)."""
        return self.verdict is Verdict.PASS and self.word != "flake"


WORDS = tuple(r.word for r in Result)
# An expectation that takes a pass and a failure alike.
FLAKE = Result.FLAKE.word
OK_WORDS = tuple(r.word for r in Result if r.ok)


def gravest(results):
    """The gravest of some results (right when there are none)."""
    return max(results, default=Result.RIGHT)


# A failure outweighs what is not known, which outweighs a pass.
_WEIGHT = {Verdict.PASS: 0, Verdict.UNKNOWN: 1, Verdict.FAIL: 2}


def status_of(verdicts):
    """The sweep's exit status for some verdicts: that of the gravest."""
    return max(verdicts, key=_WEIGHT.get, default=Verdict.PASS).value


def sweep_status(results):
    """The sweep's exit status for these results, none of them expected: that of the gravest verdict."""
    return status_of(Result.of(r).verdict for r in results)


# The one definition of a failure, given what the expectations (--expect) say of a mode:
# the exit status, JUnit, the comparison with a baseline and the page all ask these.

def verdict(result, expected):
    """Whether `result` passes, fails or is not known, given the word expected (None: nothing)."""
    result = Result.of(result)
    if expected is None:
        return result.verdict
    if outcome(result, expected) == "expected":
        return Verdict.PASS
    return result.verdict


def failing(result, expected):
    return verdict(result, expected) is Verdict.FAIL


def outcome(result, expected):
    """None, "expected", "unexpected" or "fixed" (a pass where it was expected to fail or go unjudged)."""
    if expected is None:
        return None
    result = Result.of(result)
    if expected == FLAKE:
        matches = result is Result.FLAKE or result.verdict is not Verdict.UNKNOWN
    else:
        matches = result.word == expected
    if matches:
        return "expected"
    if result.verdict is Verdict.PASS and Result.of(expected).verdict is not Verdict.PASS:
        return "fixed"
    return "unexpected"


def totals(results=()):
    """How many of each kind, every kind present, in the order people read them."""
    counts = dict.fromkeys(WORDS, 0)
    for result in results:
        counts[Result.of(result).word] += 1
    return counts


def either(words):
    """'right, refused or scaled': kinds for a sentence."""
    words = list(words)
    return words[0] if len(words) == 1 else "%s or %s" % (", ".join(words[:-1]), words[-1])
