// One pixel into the frame buffer, clipped and packed in the granted surface's own layout.
#include <cstddef>

#include "vesa.h"
#include "vesa_draw.h"

// Byte stores: little-endian whatever the host; with a constant count the compiler merges them.
template <size_t N> static inline void store_le(uint8_t *p, uint32_t v)
{
    for (size_t i = 0; i < N; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// SDL may report a pitch narrower than the row; what does not fit is off the surface.
template <size_t N> static inline uint8_t *pixel_at(const vesa_mode_state_t &mode, int x, int y)
{
    const size_t column = size_t(x) * N;
    if (column + N > mode.bytes_per_line)
        return nullptr;
    return mode.frame_buffer + size_t(y) * mode.bytes_per_line + column;
}

// Each channel through its table, which widens or narrows it to the surface's channel in place.
static inline uint32_t pack_channels(const vesa_pixel_format_t &f, uint32_t colour)
{
    return f.table[VESA_RED][(colour >> 16) & 0xFF] | f.table[VESA_GREEN][(colour >> 8) & 0xFF] |
           f.table[VESA_BLUE][colour & 0xFF];
}

void vesa_put_pixel(int x, int y, uint32_t colour)
{
    const vesa_mode_state_t &mode = vesa_mode_state;
    if (x >= int(mode.width) || x < 0 || y >= int(mode.height) || y < 0)
        return;
    const vesa_pixel_format_t &f = vesa_pixel_format;
    uint8_t *p;
    switch (f.pack) {
    case VESA_PACK_1:
        if ((p = pixel_at<1>(mode, x, y)))
            store_le<1>(p, pack_channels(f, colour));
        return;
    case VESA_PACK_2:
        if ((p = pixel_at<2>(mode, x, y)))
            store_le<2>(p, pack_channels(f, colour));
        return;
    case VESA_PACK_3:
        if ((p = pixel_at<3>(mode, x, y)))
            store_le<3>(p, pack_channels(f, colour));
        return;
    case VESA_PACK_4:
        if ((p = pixel_at<4>(mode, x, y)))
            store_le<4>(p, pack_channels(f, colour));
        return;
    case VESA_PACK_COPY_3:
        if ((p = pixel_at<3>(mode, x, y)))
            store_le<3>(p, colour);
        return;
    case VESA_PACK_COPY_4:
        if ((p = pixel_at<4>(mode, x, y)))
            store_le<4>(p, colour);
        return;
    default:
        return;
    }
}
