// Palettes for modes of 8 bits per pixel or fewer, built afresh on each call and handed to SDL at once.
#include "vesa.h"

void vesa_palette_rgb332(void)
{
    SDL_Color colors[256];
    for (int i = 0; i < 256; i++) {
        colors[i].r = (Uint8)(36 * (i >> 5));
        colors[i].g = (Uint8)(36 * ((i >> 2) & 7));
        colors[i].b = (Uint8)(84 * (i & 3));
        colors[i].unused = 0;
    }
    SDL_SetColors(vesa_mode_state.screen, colors, 0, 256);
}

namespace {
// How one component runs over a block of 64 entries.
enum ramp_kind { RAMP_OFF, RAMP_UP, RAMP_DOWN };

struct ramp_block {
    ramp_kind r, g, b;
};
} // namespace

static const ramp_block gray_blocks[] = {{RAMP_UP, RAMP_UP, RAMP_UP}};
static const ramp_block rgb_ramp_blocks[] = {
    {RAMP_UP, RAMP_OFF, RAMP_OFF}, {RAMP_OFF, RAMP_UP, RAMP_OFF}, {RAMP_OFF, RAMP_OFF, RAMP_UP}};
// Neighbouring blocks meet in the same pure colour.
static const ramp_block spectrum_blocks[] = {
    {RAMP_DOWN, RAMP_UP, RAMP_OFF}, {RAMP_OFF, RAMP_DOWN, RAMP_UP}, {RAMP_UP, RAMP_OFF, RAMP_DOWN}};

// A 6-bit level times 4: the ramps top out at 252.
static Uint8 ramp_level(ramp_kind kind, int k)
{
    switch (kind) {
    case RAMP_UP:
        return (Uint8)(4 * k);
    case RAMP_DOWN:
        return (Uint8)(252 - 4 * k);
    case RAMP_OFF:
        break;
    }
    return 0;
}

static void load_blocks(const ramp_block *blocks, int count, int first)
{
    SDL_Color colors[3 * 64];
    for (int block = 0; block < count; block++) {
        for (int k = 0; k < 64; k++) {
            SDL_Color &c = colors[block * 64 + k];
            c.r = ramp_level(blocks[block].r, k);
            c.g = ramp_level(blocks[block].g, k);
            c.b = ramp_level(blocks[block].b, k);
            c.unused = 0;
        }
    }
    SDL_SetColors(vesa_mode_state.screen, colors, first, count * 64);
}

void vesa_palette_gray(int first)
{
    load_blocks(gray_blocks, 1, first);
}

void vesa_palette_rgb_ramps(int first)
{
    load_blocks(rgb_ramp_blocks, 3, first);
}

void vesa_palette_spectrum(int first)
{
    load_blocks(spectrum_blocks, 3, first);
}
