// The granted surface's pixel layout, worked out once so that drawing a pixel is three table look-ups.
#include "vesa.h"

// Channels wider than the 16 bits a repeated byte gives keep their top 16 bits; the rest stay 0.
enum { FORMAT_MAX_BITS = 16 };

vesa_pixel_format_t vesa_pixel_format;

static void format_channel(vesa_pixel_format_t &f, int channel, uint32_t mask)
{
    uint8_t shift = 0, bits = 0;
    if (mask) {
        while (!((mask >> shift) & 1u))
            shift++;
        // Only the run of bits from the lowest one counts: a mask with a gap is not a layout SDL makes.
        while (shift + bits < 32 && ((mask >> (shift + bits)) & 1u))
            bits++;
        if (bits > FORMAT_MAX_BITS) {
            shift = (uint8_t)(shift + bits - FORMAT_MAX_BITS);
            bits = FORMAT_MAX_BITS;
        }
    }
    f.bits[channel] = bits;
    f.shift[channel] = shift;
    for (uint32_t v = 0; v < 256; v++)
        f.table[channel][v] = ((v * 0x101u) >> (FORMAT_MAX_BITS - bits)) << shift;
}

void vesa_format_from_masks(uint8_t bytes_per_pixel, uint16_t bpp, uint32_t red_mask, uint32_t green_mask,
                            uint32_t blue_mask)
{
    vesa_pixel_format_t &f = vesa_pixel_format;
    f = vesa_pixel_format_t();
    if (bytes_per_pixel < 1 || bytes_per_pixel > 4)
        return;
    if (!red_mask && !green_mask && !blue_mask) {
        // A palette surface has no masks: its pixels index the 3-3-2 palette the probe loads.
        if (bytes_per_pixel == 1 && bpp <= 8) {
            red_mask = 0xE0;
            green_mask = 0x1C;
            blue_mask = 0x03;
        } else {
            return;
        }
    }
    format_channel(f, VESA_RED, red_mask);
    format_channel(f, VESA_GREEN, green_mask);
    format_channel(f, VESA_BLUE, blue_mask);
    if (bytes_per_pixel >= 3 && red_mask == 0xFF0000u && green_mask == 0xFF00u && blue_mask == 0xFFu)
        f.pack = bytes_per_pixel == 3 ? VESA_PACK_COPY_3 : VESA_PACK_COPY_4;
    else
        f.pack = (uint8_t)(VESA_PACK_1 + bytes_per_pixel - 1);
}

static int format_channel_over_8_bits(const SDL_PixelFormat *format)
{
    const uint32_t masks[] = {format->Rmask, format->Gmask, format->Bmask};
    for (uint32_t mask : masks) {
        int bits = 0;
        for (; mask; mask >>= 1)
            bits += (int)(mask & 1u);
        if (bits > 8)
            return 1;
    }
    return 0;
}

// Versions from 1.2.50 on are the compatibility library over SDL 2.
enum { FORMAT_COMPAT_PATCH = 50 };

int vesa_sdl_classic(void)
{
    const SDL_version *version = SDL_Linked_Version();
    return version && version->major == 1 && version->minor == 2 && version->patch < FORMAT_COMPAT_PATCH;
}

// SDL 1.2.15 keeps each channel's loss in 8 bits, so a shadow surface blitted into a screen with wider
// channels (a 30-bit screen) comes out black: that surface cannot show the picture. The compatibility
// library converts into any screen.
static int format_shadow_unshown(const SDL_Surface *screen)
{
    const SDL_VideoInfo *info = SDL_GetVideoInfo();
    if (!info || !info->vfmt || info->vfmt == screen->format || !vesa_sdl_classic())
        return 0;
    return format_channel_over_8_bits(info->vfmt);
}

int vesa_format_setup(const SDL_Surface *screen)
{
    if (!screen || !screen->format) {
        vesa_pixel_format = vesa_pixel_format_t();
        return 0;
    }
    const SDL_PixelFormat *format = screen->format;
    vesa_format_from_masks(format->BytesPerPixel, format->BitsPerPixel, format->Rmask, format->Gmask,
                           format->Bmask);
    return format_shadow_unshown(screen) ? -1 : 0;
}

namespace {
struct format_usual {
    uint16_t bpp;
    uint8_t bytes;
    uint32_t red, green, blue;
};
} // namespace

static const format_usual format_usual_layouts[] = {
    {8, 1, 0, 0, 0}, // the palette index
    {15, 2, 0x7C00, 0x03E0, 0x001F},
    {16, 2, 0xF800, 0x07E0, 0x001F},
    {24, 3, 0xFF0000, 0x00FF00, 0x0000FF},
    {32, 4, 0xFF0000, 0x00FF00, 0x0000FF},
};

void vesa_format_for_depth(uint16_t bpp)
{
    for (const format_usual &u : format_usual_layouts) {
        if (u.bpp == bpp) {
            vesa_format_from_masks(u.bytes, u.bpp, u.red, u.green, u.blue);
            return;
        }
    }
    vesa_pixel_format = vesa_pixel_format_t();
}
