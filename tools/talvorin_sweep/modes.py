"""A video mode as the sweep asks for it: parsed from the command line once,
named, put in a folder and written to a report from here, nowhere else."""
import dataclasses
import re

# Width x height x bits per pixel, and :LFB for full screen (:BS, bank switching, is a window).
_NAME = re.compile(r"^([0-9]{1,5})X([0-9]{1,5})X([0-9]{1,3})(?::(LFB|BS))?$")
# The depths the tool can be asked for, swept for each of the display's own sizes.
DISPLAY_MODE_BPPS = (8, 15, 16, 24, 32)
# The largest mode the tool takes.
LIMIT = 65535


class ModeError(ValueError):
    """Text that is no mode; the message says how to write one."""


@dataclasses.dataclass(frozen=True)
class Mode:
    width: int
    height: int
    bpp: int
    full_screen: bool

    @classmethod
    def parse(cls, text):
        m = _NAME.match(text.upper())
        if not m:
            raise ModeError("'%s' is not a mode: write WxHxBPP or WxHxBPP:LFB, for example 800x600x16:LFB" % text)
        width, height, bpp = (int(v) for v in m.groups()[:3])
        if not (1 <= width <= LIMIT and 1 <= height <= LIMIT and 1 <= bpp <= 255):
            raise ModeError("'%s': width and height go from 1 to 65535, bits per pixel from 1 to 255" % text)
        return cls(width, height, bpp, m.group(4) == "LFB")

    @classmethod
    def of(cls, value):
        """A mode from what the judging holds: a Mode, (width, height, bpp, full screen) or None."""
        if value is None or isinstance(value, Mode):
            return value
        width, height, bpp, full_screen = value
        return cls(int(width), int(height), int(bpp), bool(full_screen))

    @classmethod
    def from_json(cls, video):
        return None if video is None else cls(video["width"], video["height"], video["bpp"],
                                              bool(video["full_screen"]))

    def to_json(self):
        return {"width": self.width, "height": self.height, "bpp": self.bpp, "full_screen": self.full_screen}

    @property
    def name(self):
        return "%dx%dx%d%s" % (self.width, self.height, self.bpp, ":LFB" if self.full_screen else "")

    @property
    def folder(self):
        # No ':' in folder names: the archive travels to other systems.
        return self.name.replace(":", "_")

    @property
    def label(self):
        return "%dx%dx%d %s" % (self.width, self.height, self.bpp, "full screen" if self.full_screen else "window")

    @property
    def argv(self):
        """The tool's arguments for this mode."""
        return [str(self.width), str(self.height), str(self.bpp), "LFB" if self.full_screen else "BS"]

    def __iter__(self):
        # (width, height, bpp, full screen), as the judging and the picture model take a mode.
        return iter((self.width, self.height, self.bpp, self.full_screen))

    def __str__(self):
        return self.name


def sort_key(name):
    """Modes by size, depth and kind; a name from elsewhere that is no mode after them all."""
    try:
        mode = Mode.parse(name)
    except ModeError:
        return (1 << 30, 0, 0, False, name)
    return (mode.width, mode.height, mode.bpp, mode.full_screen, name)


def describe_mode(mode):
    return Mode.of(mode).label


def default_modes():
    modes = [Mode(320, 200, 8, False)]
    for width, height in ((640, 480), (800, 600), (1024, 768)):
        for bpp in (8, 15, 16, 24, 32):
            modes += [Mode(width, height, bpp, False), Mode(width, height, bpp, True)]
    return modes


def of_display(listed, bpps=DISPLAY_MODE_BPPS, full_screen=True):
    """[(mode, the rate the display claims for it or None)], one mode per size and depth of the
    modes RandR lists. The tool cannot ask for a rate, so a size's claimed rate is the current
    mode's when the size is current, else the preferred one's, else the first listed."""
    best = {}
    for listing in listed:
        size = (listing["width"], listing["height"])
        rank = 0 if listing["current"] else 1 if listing["preferred"] else 2
        if size not in best or rank < best[size][0]:
            best[size] = (rank, listing["refresh_hz"])
    return [(Mode(w, h, bpp, full_screen), hz) for (w, h), (_, hz) in best.items() for bpp in bpps
            if w <= LIMIT and h <= LIMIT]
