"""The result of a run: one ordered type that every writer and reader takes its
meaning from, so that the exit status, JUnit, the comparison with a baseline,
the page and the matrix cannot disagree about a kind.

Ordered by gravity, as piglit orders its statuses: a pass, a pass that needs no
work (refused: the tool said no cleanly), a pass with something to know (scaled:
right, but the display's resolution never changed), nothing known (unjudged),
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
    WRONG = ("wrong", 5, Verdict.FAIL, "failure", "#f4a09a")
    MISMATCH = ("mismatch", 4, Verdict.FAIL, "failure", "#f7c873")
    REFUSED = ("refused", 1, Verdict.PASS, "skipped", "#d9d9d9")
    SCALED = ("scaled", 2, Verdict.PASS, None, "#8fd3c4")
    FAILED = ("failed", 6, Verdict.FAIL, "error", "#e39ad6")
    HUNG = ("hung", 7, Verdict.FAIL, "error", "#9fb8f2")
    CRASHED = ("crashed", 8, Verdict.FAIL, "error", "#c0392b", "#fff")
    UNJUDGED = ("unjudged", 3, Verdict.UNKNOWN, "skipped", "#fff3a8")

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
        """Right, refused or scaled: nothing to run again, nothing to look into."""
        return self.verdict is Verdict.PASS


WORDS = tuple(r.word for r in Result)
OK_WORDS = tuple(r.word for r in Result if r.ok)


def gravest(results):
    """The gravest of some results (right when there are none)."""
    return max(results, default=Result.RIGHT)


def sweep_status(results):
    """The sweep's exit status for these results: that of the gravest verdict."""
    return gravest(Result.of(r) for r in results).verdict.value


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
