// What counts as a key from the mode's window.
#include <gtest/gtest.h>

#include "fake_sdl.h"
#include "test_records.h"
#include "vesa.h"

TEST(ScreenKeys, KeyPressOrCloseCountsOtherEventsAreDropped)
{
    const struct {
        const char *name;
        int type;
        int pending;
        int key;
        int left; // events still queued afterwards
    } cases[] = {
        {"nothing pending", SDL_KEYDOWN, 0, 0, 0},
        {"a key pressed", SDL_KEYDOWN, 2, 1, 1},
        {"the window closed", SDL_QUIT, 1, 1, 0},
        {"a key released", SDL_KEYUP, 2, 0, 0},
        {"the mouse moved", SDL_MOUSEMOTION, 3, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_reset_driver();
        fake_sdl.pending_events = c.pending;
        fake_sdl.pending_type = c.type;
        EXPECT_EQ(c.key, vesa_screen_key());
        EXPECT_EQ(c.left, fake_sdl.pending_events);
    }
}

// A flip takes one event from the queue: a close taken so is kept for the final wait, a key is not
// (the terminal's typed-ahead keys are the only ones kept), and a new mode starts without one.
TEST(ScreenKeys, CloseTakenByAFlipEndsTheFinalWait)
{
    const struct {
        const char *name;
        int type;
        int new_mode; // a mode is set between the flip and the wait
        int key;
    } cases[] = {
        {"the window closed while measuring", SDL_QUIT, 0, 1},
        {"a key pressed while measuring", SDL_KEYDOWN, 0, 0},
        {"the previous mode's window closed", SDL_QUIT, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_reset_driver();
        vesa_retrace_start();
        vesa_mode_state.screen = &fake_sdl.surface;
        fake_sdl.pending_events = 1;
        fake_sdl.pending_type = c.type;
        vesa_flip();
        ASSERT_EQ(0, fake_sdl.pending_events);
        if (c.new_mode) {
            vesa_mode_state.width = 640;
            vesa_mode_state.height = 480;
            vesa_mode_state.bpp = 16;
            ASSERT_EQ(VESA_MODE_SET, vesa_set_mode(nullptr));
        }
        EXPECT_EQ(c.key, vesa_screen_key());
        EXPECT_EQ(c.key, vesa_screen_key()) << "asked again, the answer is the same";
    }
    vesa_retrace_start();
}
