// The test picture: a gradient over every pixel, a centre cross and ellipses scaled by the aspect.
#include "vesa.h"
#include "vesa_draw.h"
#include "vesa_probe.h"

static const uint32_t PROBE_BLACK = 0x00000000;
// The gradient goes out in runs of this many pixels: one call a run instead of one a pixel.
enum { PROBE_RUN = 256 };

// Red and green of one row of the gradient, which depend on the row only through its green scale:
// rows of the same scale (about h / 256 of them in a row) share this.
static uint32_t probe_red_green[UINT16_MAX];

// floor(n / w) as a multiply and a shift, exact for n < 2^24 and w < 2^16: m = floor(2^40 / w) + 1
// exceeds 2^40 / w by at most 1 / 2^40 per unit of n, so n * m / 2^40 exceeds n / w by less than
// n / 2^40 < 2^-16 < 1 / w, too little to reach the next integer.
enum { PROBE_RECIPROCAL_SHIFT = 40 };

static void probe_red_green_row(uint32_t w, uint32_t gy)
{
    const uint64_t m = ((uint64_t)1 << PROBE_RECIPROCAL_SHIFT) / w + 1;
    for (uint32_t x = 0; x < w; x++) {
        // (w - 1 - x) * 256 * gy / w / 256 and (x * 256 / w) * gy / 256, both numerators below 2^24.
        const uint32_t red = (uint32_t)(((uint64_t)((w - 1 - x) * gy) * m) >> PROBE_RECIPROCAL_SHIFT);
        const uint32_t column = (uint32_t)(((uint64_t)(x * 256) * m) >> PROBE_RECIPROCAL_SHIFT);
        probe_red_green[x] = red * 65536 + ((column * gy) / 256) * 256;
    }
}

void probe_gradient(void)
{
    const uint32_t w = vesa_mode_state.width;
    const uint32_t h = vesa_mode_state.height;
    if (w == 0)
        return;
    uint32_t row_gy = 256; // no row has this scale: the first row works its red and green out
    uint32_t run[PROBE_RUN];
    for (uint32_t y = 0; y < h; y++) {
        const uint32_t gy = (y * 256) / h;
        const uint32_t blue = ((h - 1 - y) * 256) / h;
        if (gy != row_gy) {
            probe_red_green_row(w, gy);
            row_gy = gy;
        }
        for (uint32_t x0 = 0; x0 < w; x0 += PROBE_RUN) {
            const uint32_t n = w - x0 < (uint32_t)PROBE_RUN ? w - x0 : (uint32_t)PROBE_RUN;
            for (uint32_t i = 0; i < n; i++)
                run[i] = probe_red_green[x0 + i] + blue;
            vesa_put_row((int)x0, (int)y, run, n);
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
