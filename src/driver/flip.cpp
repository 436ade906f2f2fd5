// Frame presentation: the flip plus one event poll, so SDL's queue never fills up.
#include "vesa.h"

// Destination of the poll; nothing reads it.
static SDL_Event flip_event;

void vesa_flip(void)
{
    SDL_Flip(vesa_mode_state.screen);
    SDL_PollEvent(&flip_event);
}
