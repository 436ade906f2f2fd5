// The refresh rate is the display's own: its frame counter over its own clock. The host's clock only
// vouches for that clock, so a stall of the tool or the server (which delays the waits but not the
// display) changes nothing, and a display whose times do not follow real time gives no figure.
#include "vesa_refresh.h"

vesa_refresh_span_t vesa_refresh_span;

void vesa_refresh_start(void)
{
    vesa_refresh_span = vesa_refresh_span_t();
    vesa_refresh_span.counted = 1;
}

// The host clock counts whole milliseconds: a difference of two readings is off by up to one.
enum { REFRESH_HOST_TICK_US = 1000 };

int vesa_refresh_rate(const vesa_refresh_span_t *span, double *hz)
{
    if (span->waits < 2 || !span->counted || span->last_counter <= span->first_counter ||
        span->last_us <= span->first_us)
        return 0;
    const double frames = (double)(span->last_counter - span->first_counter);
    const double took_us = (double)(span->last_us - span->first_us);
    // Each vertical blank came after its wait was asked and before it ended: between the first
    // one's end and the last one's start at least, between their outer ends at most.
    const double slack_us = took_us / frames + REFRESH_HOST_TICK_US;
    const double inner_us = (double)(span->last_asked_ms - span->first_ended_ms) * 1000.0;
    const double outer_us = (double)(span->last_ended_ms - span->first_asked_ms) * 1000.0;
    if (took_us < inner_us - slack_us || took_us > outer_us + slack_us)
        return 0;
    *hz = frames * 1e6 / took_us;
    return 1;
}
