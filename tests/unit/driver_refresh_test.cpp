// The refresh rate from the display's frame counter over the 100 retrace waits: what the display
// reports of each vertical blank (its counter and time) against the host's clock around each wait.
#include <gtest/gtest.h>

#include <cstdio>

#include "display.h"
#include "fake_display.h"
#include "test_records.h"
#include "vesa.h"
#include "vesa_refresh.h"

namespace {

enum { WAITS = 100 };
const int64_t FRAME_US = 16667; // 60 Hz

// A 60 Hz display whose clock is the host's: wait k asked at the previous frame, ended 2 ms after
// its own.
void frame_at(int k, uint64_t counter, int64_t display_us, int64_t host_ms, display_vblank_t *v)
{
    v->counted = 1;
    v->counter = counter;
    v->time_us = display_us;
    v->asked_ms = host_ms - FRAME_US / 1000;
    v->ended_ms = host_ms + 2;
    (void)k;
}

void steady(int k, display_vblank_t *v)
{
    frame_at(k, 500u + (uint64_t)k, 7000000 + k * FRAME_US, 9000 + k * FRAME_US / 1000, v);
}

// Every tenth wait came a frame late: the display counted the frame the wait missed.
void missed_frames(int k, display_vblank_t *v)
{
    const int frames = k + k / 10;
    frame_at(k, 500u + (uint64_t)frames, 7000000 + frames * FRAME_US, 9000 + frames * FRAME_US / 1000, v);
}

// The tool stopped for 0.8 s before wait 50 ended: 48 frames passed on the display meanwhile.
void tool_stopped(int k, display_vblank_t *v)
{
    const int frames = k < 50 ? k : k + 48;
    frame_at(k, 500u + (uint64_t)frames, 7000000 + frames * FRAME_US, 9000 + frames * FRAME_US / 1000, v);
    if (k == 50)
        v->asked_ms -= 800;
}

// The server stopped for 0.5 s at wait 30: its answer and the frames both waited, on its own clock too.
void server_stopped(int k, display_vblank_t *v)
{
    const int frames = k < 30 ? k : k + 30;
    frame_at(k, 500u + (uint64_t)frames, 7000000 + frames * FRAME_US, 9000 + frames * FRAME_US / 1000, v);
    if (k == 30)
        v->asked_ms -= 500;
}

void counter_stands_still(int k, display_vblank_t *v)
{
    steady(k, v);
    v->counter = 500;
}

void counter_goes_back(int k, display_vblank_t *v)
{
    steady(k, v);
    v->counter = 900u - (uint64_t)k;
}

void no_counter(int k, display_vblank_t *v)
{
    steady(k, v);
    v->counted = 0;
    v->counter = 0;
}

// One wait without the counter among counted ones.
void counter_lost_once(int k, display_vblank_t *v)
{
    steady(k, v);
    if (k == 60)
        v->counted = 0;
}

// The display's clock runs at twice the host's, or at half: 30 or 120 Hz claimed, the host saw 60.
void display_clock_fast(int k, display_vblank_t *v)
{
    steady(k, v);
    v->time_us = 7000000 + k * 2 * FRAME_US;
}

void display_clock_slow(int k, display_vblank_t *v)
{
    steady(k, v);
    v->time_us = 7000000 + k * FRAME_US / 2;
}

// Its clock is the host's but for a jump of 50 ms (three frames) at wait 70.
void display_clock_jumps(int k, display_vblank_t *v)
{
    steady(k, v);
    if (k >= 70)
        v->time_us += 50000;
}

// Less than a frame of disagreement is the host clock's own grain and the waits' latency.
void display_clock_off_by_half_a_frame(int k, display_vblank_t *v)
{
    steady(k, v);
    if (k == WAITS - 1)
        v->time_us += FRAME_US / 2;
}

void display_time_stands_still(int k, display_vblank_t *v)
{
    steady(k, v);
    v->time_us = 7000000;
}

struct refresh_case {
    const char *name;
    void (*frame)(int, display_vblank_t *);
    const char *rate; // "%3.1lf" of the rate, or null when none may be given
};

const refresh_case refresh_cases[] = {
    {"steady", steady, "60.0"},
    {"missed frames", missed_frames, "60.0"},
    {"the tool stopped", tool_stopped, "60.0"},
    {"the server stopped", server_stopped, "60.0"},
    {"half a frame off", display_clock_off_by_half_a_frame, "59.7"},
    {"counter stands still", counter_stands_still, nullptr},
    {"counter goes back", counter_goes_back, nullptr},
    {"no counter", no_counter, nullptr},
    {"counter lost once", counter_lost_once, nullptr},
    {"display clock fast", display_clock_fast, nullptr},
    {"display clock slow", display_clock_slow, nullptr},
    {"display clock jumps", display_clock_jumps, nullptr},
    {"display time stands still", display_time_stands_still, nullptr},
};

TEST(DriverRefresh, RateIsTheFrameCounterOverTheDisplaysClock)
{
    for (const refresh_case &c : refresh_cases) {
        SCOPED_TRACE(c.name);
        test_reset_driver();
        fake_display_with_vblank();
        fake_display.frame = c.frame;
        display_attach();
        vesa_retrace_start();
        for (int i = 0; i < WAITS; i++)
            vesa_wait_retrace();
        ASSERT_EQ(WAITS, vesa_retrace_waits);

        double hz = 0.0;
        const int given = vesa_refresh_rate(&vesa_refresh_span, &hz);
        if (!c.rate) {
            EXPECT_EQ(0, given) << hz << " Hz";
            continue;
        }
        ASSERT_EQ(1, given);
        char text[32];
        snprintf(text, sizeof text, "%3.1lf", hz);
        EXPECT_STREQ(c.rate, text);
    }
}

// A single answered wait has no span; a display without a server has no waits at all.
TEST(DriverRefresh, NoRateWithoutTwoVerticalBlanks)
{
    const struct {
        const char *name;
        int server;
        int answered;
    } cases[] = {{"no server", 0, -1}, {"one answer", 1, 1}, {"none answered", 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_reset_driver();
        fake_display_with_vblank();
        fake_display.server = c.server;
        fake_display.answered = c.answered;
        fake_display.frame = steady;
        display_attach();
        vesa_retrace_start();
        for (int i = 0; i < WAITS; i++)
            vesa_wait_retrace();
        double hz = 0.0;
        EXPECT_EQ(0, vesa_refresh_rate(&vesa_refresh_span, &hz));
    }
}

} // namespace
