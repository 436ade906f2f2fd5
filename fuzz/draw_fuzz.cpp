// libFuzzer target: the drawing primitives on random modes over a frame buffer with guard zones.
// Input: width, height (16 bits each, taken modulo 701), a depth selector, the row pitch
// (16 bits, modulo 8 x width + 65), then up to MAX_OPS operations, each an opcode byte and its
// arguments (see run_op).
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>

#include "fuzz_bytes.h"
#include "vesa.h"
#include "vesa_draw.h"

enum {
    MAX_SIDE = 700,
    MAX_PITCH = MAX_SIDE * 8 + 64,
    GUARD_BYTES = 64,
    FB_FILL = 0x5A,
    MAX_OPS = 16,
    MAX_TEXT = 200,
};

#define COUNT_OF(table) (sizeof(table) / sizeof((table)[0]))

static uint8_t arena[GUARD_BYTES + MAX_PITCH * MAX_SIDE + GUARD_BYTES];
static char text[MAX_TEXT + 1];
// A row as it was before drawing, compared a row at a time: the byte-wise loop cost more than the drawing.
static uint8_t fill_row[MAX_PITCH];
// Glyph data for heights without a table, cut from one block so loading costs one copy.
static uint8_t glyph_noise[VESA_FONT_GLYPH_BYTES + 256];
// Large radii cost hundreds of thousands of points; one such ellipse a run is enough.
static int large_ellipses_left;

// Depths with and without a pixel format; 264 has the low byte of 8 but no format.
static const uint16_t depths[] = {0, 4, 8, 12, 15, 16, 24, 32, 264};
static const int extreme_coords[] = {INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX};
static const int extreme_radii[] = {INT_MIN, -1, 0, 1 << 20, (1 << 20) + 1, INT_MAX};
static const uint8_t font_heights[] = {0, 8, 14, 16, 12, 1, 128, 129, 255};

static void fail(const char *what, size_t where)
{
    fprintf(stderr, "draw_fuzz: %s %zu\n", what, where);
    abort();
}

static uint8_t guard_byte(size_t i)
{
    return (uint8_t)(0xA7 ^ (i * 29));
}

// Where a bytes-per-pixel applies: the depths that have a pixel format.
static size_t element_bytes(uint16_t bpp)
{
    switch (bpp) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}

// Mostly near the screen, sometimes anywhere in the int range and at its ends.
static int coord(fuzz_bytes *in)
{
    switch (fuzz_u8(in) % 8) {
    case 0: return extreme_coords[fuzz_u8(in) % COUNT_OF(extreme_coords)];
    case 1: return (int)fuzz_u32(in);
    case 2: return (int16_t)fuzz_u16(in);
    default: return (int)(fuzz_u16(in) % (MAX_SIDE + 64)) - 32;
    }
}

static int radius(fuzz_bytes *in)
{
    switch (fuzz_u8(in) % 16) {
    case 0: return -(int)fuzz_u8(in);
    case 1: return (int)(fuzz_u32(in) % 100001);
    case 2: return extreme_radii[fuzz_u8(in) % COUNT_OF(extreme_radii)];
    default: return (int)(fuzz_u16(in) % 1024);
    }
}

static void ellipse(fuzz_bytes *in)
{
    const int cx = coord(in), cy = coord(in);
    int rx = radius(in), ry = radius(in);
    const uint32_t colour = fuzz_u32(in);
    if (rx > 1023 || ry > 1023 || rx < -1023) {
        if (large_ellipses_left == 0) {
            rx %= 1024;
            ry %= 1024;
        } else {
            large_ellipses_left--;
        }
    }
    vesa_ellipse(cx, cy, rx, ry, colour);
}

// The far end of a line lies within 32768 of the near one, so a line costs at most that many
// points; the near end may be anywhere.
static int near_to(int from, fuzz_bytes *in)
{
    int64_t to = (int64_t)from + (int16_t)fuzz_u16(in);
    return to < INT_MIN ? INT_MIN : to > INT_MAX ? INT_MAX : (int)to;
}

static void load_font(fuzz_bytes *in)
{
    // Glyphs of the caller's own first, so heights without a table draw something.
    const uint8_t fill = fuzz_u8(in);
    const uint8_t offset = fuzz_u8(in);
    if (fill & 1)
        memcpy(vesa_font.glyphs, glyph_noise + offset, sizeof vesa_font.glyphs);
    else
        memset(vesa_font.glyphs, fill, sizeof vesa_font.glyphs);
    const uint8_t pick = fuzz_u8(in);
    const uint8_t height = pick < 2 * COUNT_OF(font_heights) ? font_heights[pick % COUNT_OF(font_heights)] : fuzz_u8(in);
    const uint8_t width = fuzz_u8(in) < 192 ? 8 : fuzz_u8(in);
    vesa_load_font(&vesa_font, width, height);
}

static void draw_text(fuzz_bytes *in)
{
    const int x = coord(in), y = coord(in);
    const uint32_t colour = fuzz_u32(in);
    size_t length = fuzz_u8(in) % (MAX_TEXT + 1);
    if (length > fuzz_left(in))
        length = fuzz_left(in);
    memcpy(text, in->data + in->used, length);
    in->used += length;
    text[length] = '\0';
    vesa_draw_text(x, y, colour, text);
}

static void run_op(fuzz_bytes *in)
{
    switch (fuzz_u8(in) % 7) {
    case 0: {
        const int x = coord(in), y = coord(in);
        vesa_put_pixel(x, y, fuzz_u32(in));
        break;
    }
    case 1: {
        const int x1 = coord(in), y1 = coord(in);
        const int x2 = near_to(x1, in), y2 = near_to(y1, in);
        vesa_line(x1, y1, x2, y2, fuzz_u32(in));
        break;
    }
    case 2: ellipse(in); break;
    case 3: load_font(in); break;
    case 4: vesa_font.last_char = fuzz_u8(in); break;
    case 5: {
        const int x = coord(in), y = coord(in);
        const uint32_t colour = fuzz_u32(in);
        vesa_draw_char(x, y, colour, fuzz_u8(in));
        break;
    }
    default: draw_text(in); break;
    }
}

// Poisoned, so the sanitizer names the very access that leaves the frame buffer.
static void poison_outside(size_t fb_size)
{
    ASAN_POISON_MEMORY_REGION(arena, GUARD_BYTES);
    ASAN_POISON_MEMORY_REGION(arena + GUARD_BYTES + fb_size, sizeof arena - GUARD_BYTES - fb_size);
}

static void check_guards(size_t fb_size)
{
    for (size_t i = 0; i < GUARD_BYTES; i++) {
        if (arena[i] != guard_byte(i))
            fail("write before the frame buffer at guard byte", i);
        if (arena[GUARD_BYTES + fb_size + i] != guard_byte(i))
            fail("write after the frame buffer at byte", fb_size + i);
    }
}

// Bytes of a row beyond its last whole pixel, or beyond the width, are never written.
static void check_row_padding(size_t pitch)
{
    const vesa_mode_state_t &mode = vesa_mode_state;
    const size_t size = element_bytes(mode.bpp);
    size_t pixels = size ? pitch / size : 0;
    if (pixels > mode.width)
        pixels = mode.width;
    const size_t used = pixels * size;
    const uint8_t *fb = arena + GUARD_BYTES;
    for (size_t y = 0; y < mode.height; y++) {
        if (memcmp(fb + y * pitch + used, fill_row, pitch - used) != 0)
            fail("write outside the row's pixels in row", y);
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    memset(fill_row, FB_FILL, sizeof fill_row);
    uint32_t state = 0x2545F491;
    for (size_t i = 0; i < sizeof glyph_noise; i++) {
        state = state * 1103515245u + 12345u;
        glyph_noise[i] = (uint8_t)(state >> 16);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_bytes in = {data, size, 0};
    const uint16_t width = fuzz_u16(&in) % (MAX_SIDE + 1);
    const uint16_t height = fuzz_u16(&in) % (MAX_SIDE + 1);
    const uint8_t pick = fuzz_u8(&in);
    // Mostly the listed depths, sometimes any 16-bit value.
    const uint16_t bpp = pick < 2 * COUNT_OF(depths) ? depths[pick % COUNT_OF(depths)] : fuzz_u16(&in);
    const uint16_t pitch = (uint16_t)(fuzz_u16(&in) % (width * 8u + 65));
    const size_t fb_size = (size_t)pitch * height;

    ASAN_UNPOISON_MEMORY_REGION(arena, sizeof arena);
    for (size_t i = 0; i < GUARD_BYTES; i++)
        arena[i] = arena[GUARD_BYTES + fb_size + i] = guard_byte(i);
    memset(arena + GUARD_BYTES, FB_FILL, fb_size);
    poison_outside(fb_size);

    memset(&vesa_mode_state, 0, sizeof vesa_mode_state);
    vesa_mode_state.width = width;
    vesa_mode_state.height = height;
    vesa_mode_state.bpp = bpp;
    vesa_mode_state.bytes_per_pixel = (uint16_t)((bpp + 7) / 8);
    vesa_mode_state.bytes_per_line = pitch;
    vesa_mode_state.frame_buffer = arena + GUARD_BYTES;
    memset(&vesa_font, 0, sizeof vesa_font);
    large_ellipses_left = 1;

    for (int op = 0; op < MAX_OPS && fuzz_left(&in) > 0; op++)
        run_op(&in);

    ASAN_UNPOISON_MEMORY_REGION(arena, sizeof arena);
    check_guards(fb_size);
    check_row_padding(pitch);
    return 0;
}
