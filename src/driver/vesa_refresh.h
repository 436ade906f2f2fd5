// The display's refresh rate from its own frame counter over the retrace waits, and a window close
// that came while the tool was busy.
#ifndef TALVORIN_VESA_REFRESH_H
#define TALVORIN_VESA_REFRESH_H

#include <cstdint>

// What the first and the last wait of a run of retrace waits reported.
struct vesa_refresh_span_t {
    int waits;                  // waits that ended on a vertical blank
    int counted;                // every one of them carried the display's frame counter
    uint64_t first_counter, last_counter;
    int64_t first_us, last_us;  // the display's time of the first and last vertical blank
    int64_t first_asked_ms, first_ended_ms; // the host's clock around the first wait
    int64_t last_asked_ms, last_ended_ms;   // and around the last
};

extern vesa_refresh_span_t vesa_refresh_span;

// Starts a new span; the waits that follow add to it.
void vesa_refresh_start(void);
// The frame counter's advance over the time it took: 1 with the rate in Hz; 0 when the display gave
// no counter, the counter did not advance, or its times disagree with the host's clock by more than
// a frame.
int vesa_refresh_rate(const vesa_refresh_span_t *span, double *hz);

// A window close that vesa_flip took from SDL's queue: the final key wait ends on it at once.
extern int vesa_close_requested;

#endif
