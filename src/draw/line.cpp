// Bresenham lines, every point through vesa_put_pixel.
#include <cstdint>

#include "vesa_draw.h"

// One loop for every octant: it steps along the major axis (x on ties) and now and then along
// the minor one. 64-bit steps and error terms, so that no end points can overflow them.
void vesa_line(int x1, int y1, int x2, int y2, uint32_t colour)
{
    int64_t ax = x1, ay = y1, bx = x2, by = y2;
    const int64_t dx = bx > ax ? bx - ax : ax - bx;
    const int64_t dy = by > ay ? by - ay : ay - by;
    const bool x_major = dx >= dy;
    if (x_major ? bx < ax : by < ay) { // draw towards the growing major coordinate, so a line and its reverse match
        int64_t t = ax; ax = bx; bx = t;
        t = ay; ay = by; by = t;
    }
    const int64_t major_delta = x_major ? dx : dy, minor_delta = x_major ? dy : dx;
    const int64_t major_end = x_major ? bx : by;
    int64_t minor = x_major ? ay : ax;
    const int64_t step = minor > (x_major ? by : bx) ? -1 : 1;
    int64_t e = 2 * minor_delta - major_delta;
    for (int64_t major = x_major ? ax : ay; major <= major_end; major++) {
        if (x_major)
            vesa_put_pixel(int(major), int(minor), colour);
        else
            vesa_put_pixel(int(minor), int(major), colour);
        if (e >= 0) {
            minor += step;
            e += 2 * minor_delta - 2 * major_delta;
        } else {
            e += 2 * minor_delta;
        }
    }
}
