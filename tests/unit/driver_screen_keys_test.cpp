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
