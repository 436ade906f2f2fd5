// Drawing primitives: everything writes the frame buffer of vesa_mode_state.
#ifndef TALVORIN_VESA_DRAW_H
#define TALVORIN_VESA_DRAW_H

#include <cstdint>

enum { VESA_FONT_GLYPH_BYTES = 32768 };

struct vesa_font_t {
    uint8_t char_width;
    uint8_t char_height; // rows per glyph, also bytes per glyph
    uint8_t first_char;
    uint8_t last_char;
    uint8_t glyphs[VESA_FONT_GLYPH_BYTES];
};

extern vesa_font_t vesa_font;

// Built-in code page 437 fonts, 8 pixels wide, one byte a row, code 0 first.
extern const uint8_t vesa_font_8x8[256 * 8];
extern const uint8_t vesa_font_8x14[256 * 14];
extern const uint8_t vesa_font_8x16[256 * 16];

void vesa_put_pixel(int x, int y, uint32_t colour);
// Columns x to x + count - 1 of row y, colours[i] for column x + i, each as vesa_put_pixel would store
// it; what lies off the surface is left out.
void vesa_put_row(int x, int y, const uint32_t *colours, uint32_t count);
void vesa_line(int x1, int y1, int x2, int y2, uint32_t colour);
void vesa_ellipse(int cx, int cy, int rx, int ry, uint32_t colour);

void vesa_load_font(vesa_font_t *font, uint8_t width, uint8_t height);
void vesa_draw_char(int x, int y, uint32_t colour, uint8_t ch);
void vesa_draw_text(int x, int y, uint32_t colour, const char *text);

#endif
