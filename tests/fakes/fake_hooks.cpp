/*
 * Replaces the text and MTRR hooks with counters and copies of the text arguments, drawing
 * nothing.
 */
#include "fake_hooks.h"

#include <cstdio>
#include <cstring>

#include "fake_trace.h"
#include "vesa.h"

fake_hooks_t fake_hooks;

void fake_hooks_reset(void)
{
    memset(&fake_hooks, 0, sizeof fake_hooks);
}

void vesa_draw_text_hook(int x, int y, uint32_t colour, const char *text)
{
    fake_trace_add("text_hook");
    if (fake_hooks.text_calls < FAKE_HOOK_TEXTS) {
        fake_hook_text_t *t = &fake_hooks.texts[fake_hooks.text_calls];
        t->x = x;
        t->y = y;
        t->colour = colour;
        snprintf(t->text, sizeof t->text, "%s", text);
    }
    // Counts on when the array is full, so text_calls can exceed the number of texts stored.
    fake_hooks.text_calls++;
}

void vesa_set_mtrr_wc(void)
{
    fake_hooks.set_mtrr_calls++;
}

void vesa_reset_mtrr_wc(void)
{
    fake_hooks.reset_mtrr_calls++;
}
