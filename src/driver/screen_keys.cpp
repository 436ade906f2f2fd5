// Keys pressed on the mode's own window (or full screen, where SDL holds the keyboard) and its close.
#include "display.h"
#include "vesa.h"
#include "vesa_refresh.h"

int vesa_screen_key(void)
{
    if (vesa_close_requested)
        return 1;
    SDL_Event event;
    while (SDL_PollEvent(&event))
        if (event.type == SDL_KEYDOWN || event.type == SDL_QUIT)
            return 1;
    return 0;
}

int vesa_screen_fd(void)
{
    return display_event_fd();
}
