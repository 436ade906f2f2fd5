// The test picture: a gradient over every pixel, a centre cross and ellipses scaled by the aspect.
#include "vesa.h"
#include "vesa_draw.h"
#include "vesa_probe.h"

static const uint32_t PROBE_BLACK = 0x00000000;

void probe_gradient(void)
{
    const uint32_t w = vesa_mode_state.width;
    const uint32_t h = vesa_mode_state.height;
    if (w == 0)
        return;
    // Both quotients by W step along the row with their remainders: exact, and no division per pixel.
    // The largest product, 65534 * 256 * 255, still fits 32 unsigned bits.
    const uint32_t sq = 256 / w, sr = 256 % w;
    for (uint32_t y = 0; y < h; y++) {
        const uint32_t gy = (y * 256) / h;
        const uint32_t blue = ((h - 1 - y) * 256) / h;
        const uint32_t dq = (256 * gy) / w, dr = (256 * gy) % w;
        uint32_t rq = ((w - 1) * 256 * gy) / w, rr = ((w - 1) * 256 * gy) % w;
        uint32_t gq = 0, gr = 0;
        for (uint32_t x = 0; x < w; x++) {
            const uint32_t red = rq / 256;
            const uint32_t green = (gq * gy) / 256;
            vesa_put_pixel((int)x, (int)y, red * 65536 + green * 256 + blue);
            if (rr >= dr) {
                rr -= dr;
                rq -= dq;
            } else {
                rr += w - dr;
                rq -= dq + 1;
            }
            gr += sr;
            gq += sq;
            if (gr >= w) {
                gr -= w;
                gq++;
            }
        }
    }
}

static int probe_rx(int v)
{
    return (int)((double)v * (double)vesa_mode_state.aspect + 0.5);
}

void probe_test_pattern(void)
{
    const int w = vesa_mode_state.width;
    const int h = vesa_mode_state.height;
    probe_gradient();

    vesa_line(0, h / 2, w - 1, h / 2, PROBE_BLACK);
    vesa_line(w / 2, 0, w / 2, h - 1, PROBE_BLACK);

    // Below 20 lines the step is 0: each series then draws only its first ellipse.
    const int step = h / 20;
    for (int v = 0; v < h / 2; v += step) {
        vesa_ellipse(w / 2, h / 2, probe_rx(v), v, PROBE_BLACK);
        if (step == 0)
            break;
    }
    for (int v = 0; v < h / 4; v += step) {
        const int rx = probe_rx(v);
        vesa_ellipse(0, 0, rx, v, PROBE_BLACK);
        vesa_ellipse(w - 1, 0, rx, v, PROBE_BLACK);
        vesa_ellipse(0, h - 1, rx, v, PROBE_BLACK);
        vesa_ellipse(w - 1, h - 1, rx, v, PROBE_BLACK);
        if (step == 0)
            break;
    }
}
