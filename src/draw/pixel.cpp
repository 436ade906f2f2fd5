// Pixels into the frame buffer, clipped and packed in the granted surface's own layout.
#include <cstddef>
#include <cstring>

#include "vesa.h"
#include "vesa_draw.h"

// Little-endian whatever the host. On a little-endian host the colour's own low bytes are those: one
// plain store, which the compiler turns into wide ones in a loop (byte shifts it would shuffle).
template <size_t N> static inline void store_le(uint8_t *p, uint32_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(p, &v, N);
#else
    for (size_t i = 0; i < N; i++)
        p[i] = uint8_t(v >> (8 * i));
#endif
}

// Each channel through its table, which widens or narrows it to the surface's channel in place.
static inline uint32_t pack_channels(const vesa_pixel_format_t &f, uint32_t colour)
{
    return f.table[VESA_RED][(colour >> 16) & 0xFF] | f.table[VESA_GREEN][(colour >> 8) & 0xFF] |
           f.table[VESA_BLUE][colour & 0xFF];
}

// One loop per layout, so a run of pixels costs no dispatch and no bounds check per pixel.
template <size_t N, bool COPY>
static void store_run(uint8_t *p, const vesa_pixel_format_t &f, const uint32_t *colours, size_t count)
{
    for (size_t i = 0; i < count; i++, p += N)
        store_le<N>(p, COPY ? colours[i] : pack_channels(f, colours[i]));
}

namespace {
struct pixel_layout {
    size_t bytes;
    void (*store)(uint8_t *p, const vesa_pixel_format_t &f, const uint32_t *colours, size_t count);
};
} // namespace

// Indexed by vesa_pixel_format_t::pack.
static const pixel_layout pixel_layouts[] = {
    {1, nullptr}, // no layout known: nothing is written
    {1, store_run<1, false>}, {2, store_run<2, false>}, {3, store_run<3, false>}, {4, store_run<4, false>},
    {3, store_run<3, true>},  {4, store_run<4, true>},
};

// Columns from x on, x and y within the mode. SDL may report a pitch narrower than the row: a pixel
// that does not fit it whole is off the surface.
static void pixel_run(uint32_t x, uint32_t y, const uint32_t *colours, uint32_t count)
{
    const vesa_mode_state_t &mode = vesa_mode_state;
    const vesa_pixel_format_t &f = vesa_pixel_format;
    if (f.pack >= sizeof pixel_layouts / sizeof pixel_layouts[0] || !pixel_layouts[f.pack].store)
        return;
    const pixel_layout &layout = pixel_layouts[f.pack];
    const uint32_t fit = uint32_t(mode.bytes_per_line / layout.bytes);
    if (x >= fit)
        return;
    if (count > mode.width - x)
        count = mode.width - x;
    if (count > fit - x)
        count = fit - x;
    uint8_t *p = mode.frame_buffer + size_t(y) * mode.bytes_per_line + size_t(x) * layout.bytes;
    layout.store(p, f, colours, count);
}

void vesa_put_pixel(int x, int y, uint32_t colour)
{
    const vesa_mode_state_t &mode = vesa_mode_state;
    if (x >= int(mode.width) || x < 0 || y >= int(mode.height) || y < 0)
        return;
    pixel_run(uint32_t(x), uint32_t(y), &colour, 1);
}

void vesa_put_row(int x, int y, const uint32_t *colours, uint32_t count)
{
    const vesa_mode_state_t &mode = vesa_mode_state;
    if (y >= int(mode.height) || y < 0 || x >= int(mode.width))
        return;
    if (x < 0) {
        const uint32_t left = uint32_t(-int64_t(x)); // columns before the surface's first
        if (count <= left)
            return;
        colours += left;
        count -= left;
        x = 0;
    }
    if (count)
        pixel_run(uint32_t(x), uint32_t(y), colours, count);
}
