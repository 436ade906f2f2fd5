// Keys pressed on the mode's own window (or full screen, where SDL holds the keyboard) and its close.
#include "display.h"
#include "vesa.h"

int vesa_screen_key(void)
{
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
