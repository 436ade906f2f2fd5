// One pixel into the frame buffer, clipped and packed for the mode's depth.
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

void vesa_put_pixel(int x, int y, uint32_t colour)
{
    const vesa_mode_state_t &mode = vesa_mode_state;
    if (x >= int(mode.width) || x < 0 || y >= int(mode.height) || y < 0)
        return;
    const uint32_t r = (colour >> 16) & 0xFF;
    const uint32_t g = (colour >> 8) & 0xFF;
    const uint32_t b = colour & 0xFF;
    uint8_t *p;
    switch (mode.bpp) {
    case 8:
        if ((p = pixel_at<1>(mode, x, y)))
            store_le<1>(p, (r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6));
        return;
    case 15:
        if ((p = pixel_at<2>(mode, x, y)))
            store_le<2>(p, ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        return;
    case 16:
        if ((p = pixel_at<2>(mode, x, y)))
            store_le<2>(p, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        return;
    case 24:
        if ((p = pixel_at<3>(mode, x, y)))
            store_le<3>(p, colour);
        return;
    case 32:
        if ((p = pixel_at<4>(mode, x, y)))
            store_le<4>(p, colour);
        return;
    default:
        return;
    }
}
