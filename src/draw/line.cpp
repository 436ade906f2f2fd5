// Bresenham lines, every point through vesa_put_pixel.
#include <cstdint>

#include "vesa_draw.h"

// 64-bit steps and error terms, so that no end points can overflow them.
void vesa_line(int x1, int y1, int x2, int y2, uint32_t colour)
{
    int64_t ax = x1, ay = y1, bx = x2, by = y2;
    const int64_t dx = bx > ax ? bx - ax : ax - bx;
    const int64_t dy = by > ay ? by - ay : ay - by;
    if (dx >= dy) {
        if (bx < ax) { // draw towards growing x, so a line and its reverse match
            int64_t t = ax; ax = bx; bx = t;
            t = ay; ay = by; by = t;
        }
        const int64_t step = ay > by ? -1 : 1;
        int64_t e = 2 * dy - dx;
        for (int64_t x = ax, y = ay; x <= bx; x++) {
            vesa_put_pixel(int(x), int(y), colour);
            if (e >= 0) {
                y += step;
                e += 2 * dy - 2 * dx;
            } else {
                e += 2 * dy;
            }
        }
    } else {
        if (by < ay) {
            int64_t t = ax; ax = bx; bx = t;
            t = ay; ay = by; by = t;
        }
        const int64_t step = bx >= ax ? 1 : -1;
        int64_t e = 2 * dx - dy;
        for (int64_t y = ay, x = ax; y <= by; y++) {
            vesa_put_pixel(int(x), int(y), colour);
            if (e >= 0) {
                x += step;
                e += 2 * dx - 2 * dy;
            } else {
                e += 2 * dx;
            }
        }
    }
}
