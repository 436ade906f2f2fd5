#include "fake_display.h"

#include <cstring>

#include "display.h"
#include "fake_trace.h"

fake_display_t fake_display;

void fake_display_reset(void)
{
    memset(&fake_display, 0, sizeof fake_display);
    fake_display.answered = -1;
    fake_display.event_fd = -1;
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

int display_wait_vblank(int timeout_ms)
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
