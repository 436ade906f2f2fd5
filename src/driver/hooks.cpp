// Driver steps an adapter needs and SDL does not: each returns at once, so callers keep their sequence.
#include "vesa.h"

void vesa_draw_text_hook(int x, int y, uint32_t colour, const char *text)
{
    (void)x;
    (void)y;
    (void)colour;
    (void)text;
}

void vesa_set_mtrr_wc(void)
{
}

void vesa_reset_mtrr_wc(void)
{
}
