// Midpoint ellipse outlines, every point through vesa_put_pixel.
#include <cstdint>

#include "vesa_draw.h"

// With 64-bit terms this radius keeps every term below 2^62; larger radii draw nothing.
enum { ELLIPSE_MAX_RADIUS = 1 << 20 };

// A point beyond the int range is off every screen; converting it would wrap.
static void plot(int64_t x, int64_t y, uint32_t colour)
{
    if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX)
        vesa_put_pixel(int(x), int(y), colour);
}

static void plot4(int64_t cx, int64_t cy, int64_t x, int64_t y, uint32_t colour)
{
    plot(cx + x, cy + y, colour);
    plot(cx - x, cy + y, colour);
    plot(cx + x, cy - y, colour);
    plot(cx - x, cy - y, colour);
}

void vesa_ellipse(int cx, int cy, int rx, int ry, uint32_t colour)
{
    const int64_t r_x = rx, r_y = ry;
    if (r_y == 0) { // what the loops below plot for any rx, without their terms for a huge one
        plot4(cx, cy, 0, 0, colour);
        return;
    }
    // A negative ry plots nothing; a negative rx squares to the same outline.
    if (r_y < 0 || r_y > ELLIPSE_MAX_RADIUS || r_x > ELLIPSE_MAX_RADIUS || -r_x > ELLIPSE_MAX_RADIUS)
        return;
    const int64_t a2 = r_x * r_x, b2 = r_y * r_y;
    int64_t x = 0, y = r_y, px = 0, py = 2 * a2 * r_y;
    int64_t p = b2 - a2 * r_y + a2 / 4;

    // Region 1: the flat part, one step in x at a time.
    while (px < py) {
        plot4(cx, cy, x, y, colour);
        if (p >= 0) {
            y--;
            py -= 2 * a2;
            p -= py;
        }
        x++;
        px += 2 * b2;
        p += b2 + px;
    }

    // Region 2: the steep part, one step in y at a time, down to the horizontal axis.
    p += ((3 * (a2 - b2)) / 2 - (px + py)) / 2;
    int64_t q = 3 * a2 - py;
    while (y >= 0) {
        plot4(cx, cy, x, y, colour);
        if (p <= 0) {
            x++;
            px += 2 * b2;
            p += px;
        }
        p += q;
        y--;
        q += 2 * a2;
    }
}
