// The current font record and the loader of the built-in fonts.
#include <cstddef>
#include <cstring>

#include "vesa_draw.h"

vesa_font_t vesa_font;

struct builtin_font {
    uint8_t height;
    const uint8_t *glyphs;
    size_t size;
};

static const builtin_font builtin_fonts[] = {
    {8, vesa_font_8x8, sizeof vesa_font_8x8},
    {14, vesa_font_8x14, sizeof vesa_font_8x14},
    {16, vesa_font_8x16, sizeof vesa_font_8x16},
};

// A height without a table keeps the glyph area as it is, so a caller's own glyphs survive.
void vesa_load_font(vesa_font_t *font, uint8_t width, uint8_t height)
{
    for (const builtin_font &builtin : builtin_fonts) {
        if (builtin.height == height)
            memcpy(font->glyphs, builtin.glyphs, builtin.size);
    }
    font->char_width = width;
    font->char_height = height;
    font->first_char = 0;
    font->last_char = 255;
}
