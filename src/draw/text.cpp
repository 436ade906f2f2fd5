// Characters and strings in the current font, set bits only, through vesa_put_pixel.
#include <cstddef>

#include "vesa.h"
#include "vesa_draw.h"

// Only the low 8 columns have a bit in the row byte; wider cells stay blank beyond them.
enum { ROW_BITS = 8 };

// A code whose glyph would reach past the glyph area (heights above 128) is not drawn.
static bool glyph_fits(uint8_t ch)
{
    return (size_t(ch) + 1) * vesa_font.char_height <= VESA_FONT_GLYPH_BYTES;
}

static void draw_glyph(int x, int y, uint32_t colour, uint8_t ch)
{
    const int width = vesa_font.char_width;
    const int height = vesa_font.char_height;
    const int bits = width < ROW_BITS ? width : ROW_BITS;
    const uint8_t *rows = vesa_font.glyphs + size_t(ch) * size_t(height);
    for (int i = 0; i < height; i++) {
        const unsigned row = rows[i];
        for (int j = 0; j < bits; j++) {
            if (row & (1u << j))
                vesa_put_pixel(x + width - 1 - j, y + i, colour);
        }
    }
}

// The cell's top left corner alone decides; vesa_put_pixel clips the rest.
static bool cell_drawn(int64_t x, int64_t y, uint8_t ch)
{
    return ch <= vesa_font.last_char && x < vesa_mode_state.width && y < vesa_mode_state.height &&
           vesa_font.char_height != 0 && glyph_fits(ch);
}

void vesa_draw_char(int x, int y, uint32_t colour, uint8_t ch)
{
    if (cell_drawn(x, y, ch))
        draw_glyph(x, y, colour, ch);
}

void vesa_draw_text(int x, int y, uint32_t colour, const char *text)
{
    // 64-bit pen: a long text or many line feeds cannot overflow it.
    int64_t pen = x, line = y;
    for (const char *s = text; *s != '\0'; s++) {
        const uint8_t c = uint8_t(*s);
        if (c == '\n') {
            pen = x;
            line += vesa_font.char_height;
            continue;
        }
        // pen and line only grow from x and y, so a drawn cell's corner fits in an int.
        if (cell_drawn(pen, line, c))
            draw_glyph(int(pen), int(line), colour, c);
        pen += vesa_font.char_width;
    }
}
