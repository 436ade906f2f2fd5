"""The 8 x 16 font the picture model writes its text in: installed, the table the
build wrote beside the package as data; in a checkout, the tool's own table read
as data from its source."""
import os

from . import picture

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "font_8x16.hex")
SIZE = 256 * picture.FONT_HEIGHT


def load():
    if not os.path.isfile(DATA):
        return picture.load_font()
    with open(DATA) as f:
        font = bytes.fromhex(f.read())
    if len(font) != SIZE:
        raise ValueError("%s holds %d glyph bytes, not %d" % (DATA, len(font), SIZE))
    return font
