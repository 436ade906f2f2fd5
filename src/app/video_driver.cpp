// The SDL video driver of the run. With none named in SDL_VIDEODRIVER, the classic SDL 1.2 takes the
// first of its drivers that is available, and its text-mode drivers (caca, aalib) always are: without a
// display it would take over the terminal as it starts and draw the test in characters. So its display
// drivers are named to it one by one, in its own order; when none starts, there is no display adapter.
#include <cstdio>

#include "platform.h"
#include "talvorin.h"
#include "vesa.h"

// SDL 1.2's display drivers for Linux and the BSDs, in the order its start-up tries them; the text-mode
// drivers come after all of them. A driver the library was built without fails at once.
static const char *const talvorin_display_drivers[] = {
    "x11", "dga", "nanox", "ipod", "qtopia", "wscons", "fbcon", "directfb", "ps2gs", "ps3", "ggi", "vgl", "svgalib",
};

int talvorin_choose_video_driver(void)
{
    if (platform_getenv("SDL_VIDEODRIVER"))
        return 1;
    // The compatibility library has no text-mode driver to fall back on.
    if (!vesa_sdl_classic())
        return 0;
    for (const char *name : talvorin_display_drivers) {
        platform_setenv("SDL_VIDEODRIVER", name);
        if (SDL_Init(SDL_INIT_VIDEO) >= 0) {
            // The driver start-up starts it again, behind its guard of the display connection.
            SDL_Quit();
            return 0;
        }
    }
    // Still named, so the start-up fails with the library's own reason and the terminal is left alone.
    platform_setenv("SDL_VIDEODRIVER", talvorin_display_drivers[0]);
    return 0;
}

void talvorin_explain_no_display(FILE *out)
{
    const char *display = platform_getenv("DISPLAY");
    if (display && display[0])
        fprintf(out, "talvorin: no X display could be opened at DISPLAY=%s;", display);
    else
        fprintf(out, "talvorin: no X display could be opened: DISPLAY is not set;");
    fprintf(out, " SDL_VIDEODRIVER chooses another video driver (SDL_VIDEODRIVER=dummy tests without a screen)\n");
}
