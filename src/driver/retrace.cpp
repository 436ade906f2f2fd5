// The wait for the display's vertical retrace: the display server's vertical blank where it has one.
#include "display.h"
#include "vesa.h"
#include "vesa_refresh.h"

int vesa_retrace_waits;
// Set once a wait found nothing to wait for or was not answered in time: the rest of the mode's
// waits return at once instead of each taking the bound.
static int retrace_given_up;

void vesa_retrace_start(void)
{
    vesa_retrace_waits = 0;
    retrace_given_up = 0;
    vesa_refresh_start();
    // A new mode's window: no close of it has come yet.
    vesa_close_requested = 0;
}

// The first and the latest vertical blank of the span are all the rate needs.
static void retrace_record(const display_vblank_t *v)
{
    vesa_refresh_span_t &s = vesa_refresh_span;
    if (s.waits == 0) {
        s.first_counter = v->counter;
        s.first_us = v->time_us;
        s.first_asked_ms = v->asked_ms;
        s.first_ended_ms = v->ended_ms;
    }
    s.waits++;
    s.counted = s.counted && v->counted;
    s.last_counter = v->counter;
    s.last_us = v->time_us;
    s.last_asked_ms = v->asked_ms;
    s.last_ended_ms = v->ended_ms;
}

void vesa_wait_retrace(void)
{
    if (retrace_given_up)
        return;
    display_vblank_t vblank = display_vblank_t();
    if (display_wait_vblank(VESA_RETRACE_BOUND_MS, &vblank)) {
        vesa_retrace_waits++;
        retrace_record(&vblank);
    } else {
        retrace_given_up = 1;
    }
}
