#!/usr/bin/env python3
"""The picture on Xvfb screens of depth 15, 16, 24 and 30 with the classic SDL 1.2 (1.2.15)
the tool is built against, judged from a raw grab at each screen's channel precision. Where the
tool loads the compatibility library (Debian 13 and the distributions after it), there is no
classic library to judge, and the script says so."""
import sys

import displays as d
import harness as h
import sdl12



class ClassicScreens(d.DisplayTest):
    LIBRARY = "classic"

    def refused(self, request, depth):
        # Its shadow surfaces come out black on a 30-bit screen: only the screen's own layout shows.
        return depth == 30 and request != 32

    def native_ten(self, request, depth):
        return depth == 30 and request == 32


if __name__ == "__main__":
    sdl12.classic_or_skip()
    if len(sys.argv) > 1:
        h.main()
    else:
        d.main_side_by_side(ClassicScreens, __file__)
