// One pixel into the frame buffer, clipped and packed for the mode's depth.
#include <cstddef>

#include "vesa.h"
#include "vesa_draw.h"

// Bytes the depth stores per pixel; 0 for depths that have no pixel format.
static size_t element_size(uint16_t bpp)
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

static uint32_t pack(uint16_t bpp, uint32_t colour)
{
    const uint32_t r = (colour >> 16) & 0xFF;
    const uint32_t g = (colour >> 8) & 0xFF;
    const uint32_t b = colour & 0xFF;
    switch (bpp) {
    case 8: return (r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6);
    case 15: return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case 16: return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    case 24: return colour & 0xFFFFFF;
    default: return colour; // 32 bits keep the top byte too
    }
}

void vesa_put_pixel(int x, int y, uint32_t colour)
{
    const vesa_mode_state_t &mode = vesa_mode_state;
    if (x >= int(mode.width) || x < 0 || y >= int(mode.height) || y < 0)
        return;
    const size_t size = element_size(mode.bpp);
    if (size == 0)
        return;
    // SDL may report a pitch narrower than the row; what does not fit is off the surface.
    const size_t column = size_t(x) * size;
    if (column + size > mode.bytes_per_line)
        return;
    uint8_t *p = mode.frame_buffer + size_t(y) * mode.bytes_per_line + column;
    // Byte stores: little-endian whatever the host, and no alignment needed at odd pitches.
    const uint32_t value = pack(mode.bpp, colour);
    for (size_t i = 0; i < size; i++)
        p[i] = uint8_t(value >> (8 * i));
}
