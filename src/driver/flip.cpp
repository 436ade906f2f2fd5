// Frame presentation and surface access: the flip plus one event poll, so SDL's queue never fills up.
#include "display.h"
#include "vesa.h"
#include "vesa_refresh.h"

// Destination of the poll; only a close is kept from it.
static SDL_Event flip_event;
int vesa_close_requested;
// The layout put aside while a lock has failed.
static vesa_pixel_format_t flip_unlocked_pixel;
static int flip_lock_failed;

void vesa_flip(void)
{
    SDL_Flip(vesa_mode_state.screen);
    // A close while the tool measures would be lost with the event, and the window would stay.
    if (SDL_PollEvent(&flip_event) == 1 && flip_event.type == SDL_QUIT)
        vesa_close_requested = 1;
}

// SDL hands the frames to the X server without waiting; one round trip on its connection returns once
// the server has drawn them all.
void vesa_flip_finish(void)
{
    display_round_trip();
}

int vesa_lock(void)
{
    SDL_Surface *screen = vesa_mode_state.screen;
    if (!screen || !SDL_MUSTLOCK(screen))
        return 0;
    const int locked = SDL_LockSurface(screen) == 0;
    uint8_t *pixels = locked ? static_cast<uint8_t *>(screen->pixels) : nullptr;
    if (locked && !pixels)
        SDL_UnlockSurface(screen);
    if (!pixels) {
        // No pixels to draw into: the layout that packs nothing stands in until the unlock.
        flip_unlocked_pixel = vesa_pixel_format;
        vesa_pixel_format = vesa_pixel_format_t();
        flip_lock_failed = 1;
        return -1;
    }
    // A locked surface may have moved its pixels.
    vesa_mode_state.frame_buffer = pixels;
    return 0;
}

void vesa_unlock(void)
{
    SDL_Surface *screen = vesa_mode_state.screen;
    if (flip_lock_failed) {
        vesa_pixel_format = flip_unlocked_pixel;
        flip_lock_failed = 0;
        return;
    }
    if (screen && SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
}
