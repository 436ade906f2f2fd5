/*
 * Plays a display server from a script and records what the caller asked of it. A test resets and
 * scripts fake_display first; display_attach then copies server into attached, and the waits,
 * round trips and descriptor depend on that flag. An answered wait is filled in by the frame
 * callback if one is set, otherwise by frames spread over the scripted clock of fake_platform,
 * which is read here without using up a reading.
 */
#include "fake_display.h"

#include <cstring>

#include "display.h"
#include "fake_platform.h"
#include "fake_trace.h"

fake_display_t fake_display;

// Frames since the clock was last read, one a wait.
static int fake_display_spread_wait;
static int fake_display_spread_calls = -1;

void fake_display_reset(void)
{
    memset(&fake_display, 0, sizeof fake_display);
    fake_display.answered = -1;
    fake_display.event_fd = -1;
    // No call count equals -1, so the first spread frame after a reset starts again at 0.
    fake_display_spread_calls = -1;
}

void fake_display_with_vblank(void)
{
    fake_display_reset();
    fake_display.server = 1;
    fake_display.vblank = 1;
}

void display_guard(void)
{
    fake_display.guard_calls++;
}

void display_attach(void)
{
    fake_trace_add("display_attach");
    fake_display.attach_calls++;
    fake_display.attached = fake_display.server;
}

void display_detach(void)
{
    fake_display.detach_calls++;
    fake_display.attached = 0;
}

// The clock reading the waits come after, and the next one: the time the display's frames fill.
static int64_t fake_display_reading(int i)
{
    const fake_platform_t &p = fake_platform;
    if (i >= p.clock_count)
        i = p.clock_count - 1;
    // With no readings scripted the index became -1, which gives 0 just as platform_clock does.
    return i >= 0 && i < FAKE_CLOCK_READINGS ? p.clock[i] : 0;
}

static void fake_display_clock_span(int64_t *from, int64_t *to)
{
    // clock_calls is also the index of the next reading, so the last one taken is at calls - 1.
    // Before any reading both ends are reading 0 and the span is empty.
    const int calls = fake_platform.clock_calls;
    *from = fake_display_reading(calls > 0 ? calls - 1 : 0);
    *to = fake_display_reading(calls);
}

static void fake_display_spread_frame(display_vblank_t *v)
{
    // A clock reading since the last frame opens a new span, so the count restarts.
    if (fake_display_spread_calls != fake_platform.clock_calls) {
        fake_display_spread_calls = fake_platform.clock_calls;
        fake_display_spread_wait = 0;
    }
    const int k = fake_display_spread_wait++;
    int64_t from, to;
    fake_display_clock_span(&from, &to);
    const int64_t d = to - from;
    v->counted = 1;
    v->counter = 1000u + (uint64_t)k + 1u;
    // Multiplying before dividing keeps the fractions: for a span from 0 to 1000, wait 0 is asked
    // at 0 and ends at 10 ms (10000 us), and wait 99 ends at 1000 ms.
    v->time_us = from * 1000 + (k + 1) * d * 1000 / FAKE_DISPLAY_SPREAD;
    v->asked_ms = from + k * d / FAKE_DISPLAY_SPREAD;
    v->ended_ms = from + (k + 1) * d / FAKE_DISPLAY_SPREAD;
}

int display_wait_vblank(int timeout_ms, display_vblank_t *vblank)
{
    fake_trace_add("vblank");
    fake_display.waits++;
    if (timeout_ms > fake_display.longest_wait_ms)
        fake_display.longest_wait_ms = timeout_ms;
    if (!fake_display.attached || !fake_display.vblank)
        return 0;
    // A server that never answers: the wait has used up its bound.
    if (fake_display.answered >= 0 && fake_display.waits_answered >= fake_display.answered)
        return 0;
    if (fake_display.frame)
        fake_display.frame(fake_display.waits_answered, vblank);
    else
        fake_display_spread_frame(vblank);
    fake_display.waits_answered++;
    return 1;
}

void display_round_trip(void)
{
    fake_trace_add("round_trip");
    if (fake_display.attached)
        fake_display.round_trips++;
}

int display_event_fd(void)
{
    return fake_display.attached ? fake_display.event_fd : -1;
}
