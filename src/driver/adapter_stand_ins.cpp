// Stand-ins for the steps of an adapter's driver that have no counterpart over SDL. Each returns at
// once and does nothing, so the probe keeps the sequence it has on an adapter that needs them.
#include "vesa.h"

// On an adapter: text drawn by the adapter's own text engine, after the last frame was presented.
// Over SDL nothing draws it, so the frame-rate text and the closing prompt reach only the log.
void vesa_draw_text_hook(int x, int y, uint32_t colour, const char *text)
{
    (void)x;
    (void)y;
    (void)colour;
    (void)text;
}

// On an adapter: write-combining set up for the frame buffer's memory range, and later undone.
// SDL's frame buffer is ordinary memory, and the mode setting always leaves the request off.
void vesa_set_mtrr_wc(void)
{
}

void vesa_reset_mtrr_wc(void)
{
}
