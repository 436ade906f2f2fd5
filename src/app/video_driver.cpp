// The SDL video driver of the run. With none named in SDL_VIDEODRIVER, the classic SDL 1.2 takes the
// first of its drivers that is available, and its text-mode drivers (caca, aalib) always are: without a
// display it would take over the terminal as it starts and draw the test in characters. So its display
// drivers are named to it one by one, in its own order; when none starts, there is no display adapter.
// The compatibility library falls back on a driver that draws nowhere, which is no display either.
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "talvorin.h"
#include "vesa.h"

// SDL 1.2's display drivers for Linux and the BSDs, in the order its start-up tries them; the text-mode
// drivers come after all of them. A driver the library was built without fails at once.
static const char *const talvorin_display_drivers[] = {
    "x11", "dga", "nanox", "ipod", "qtopia", "wscons", "fbcon", "directfb", "ps2gs", "ps3", "ggi", "vgl", "svgalib",
};

// Drivers SDL reaches on its own only when it finds no display: they draw nowhere, or in characters.
static const char *const talvorin_no_display_drivers[] = {"offscreen", "dummy", "caca", "aalib"};

static int talvorin_no_display_driver(const char *name)
{
    for (const char *d : talvorin_no_display_drivers) {
        if (strcmp(d, name) == 0)
            return 1;
    }
    return 0;
}

int talvorin_choose_video_driver(void)
{
    if (platform_getenv("SDL_VIDEODRIVER"))
        return 1;
    if (vesa_sdl_classic()) {
        for (const char *name : talvorin_display_drivers) {
            platform_setenv("SDL_VIDEODRIVER", name);
            if (SDL_Init(SDL_INIT_VIDEO) >= 0) {
                // The driver start-up starts it again, behind its guard of the display connection.
                SDL_Quit();
                return 0;
            }
        }
    } else {
        // The compatibility library falls back on SDL 2's offscreen driver, which writes nothing on the
        // terminal, so it may choose first.
        if (SDL_Init(SDL_INIT_VIDEO) < 0)
            return 0;
        char name[80] = "";
        const int fell_back = !SDL_VideoDriverName(name, sizeof name) || talvorin_no_display_driver(name);
        SDL_Quit();
        if (!fell_back)
            return 0;
    }
    // Named, so the start-up fails with the library's own reason and the terminal is left alone.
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
