// Presentation: one flip of the screen and exactly one event taken from the queue.
#include <gtest/gtest.h>

#include "fake_sdl.h"
#include "fake_trace.h"
#include "test_records.h"
#include "vesa.h"

namespace {

TEST(DriverFlip, FlipsAndTakesOneEvent)
{
    const struct {
        int pending, left;
    } cases[] = {{0, 0}, {1, 0}, {3, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pending);
        test_reset_driver();
        vesa_mode_state.screen = &fake_sdl.surface;
        fake_sdl.pending_events = c.pending;

        vesa_flip();

        EXPECT_EQ(1, fake_sdl.flip_calls);
        EXPECT_EQ(&fake_sdl.surface, fake_sdl.flip_surface);
        EXPECT_EQ(1, fake_sdl.poll_calls);
        EXPECT_EQ(c.left, fake_sdl.pending_events);
        EXPECT_STREQ("SDL_Flip;", fake_trace);
    }
}

} // namespace
