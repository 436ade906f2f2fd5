// The four palette layouts, checked at their telling entries.
#include <gtest/gtest.h>

#include <vector>

#include "fake_sdl.h"
#include "test_records.h"
#include "vesa.h"

namespace {

struct Entry {
    // Counts from the start of the block, not of the palette: in the gray case, loaded at 16,
    // entry 63 is palette colour 79.
    int index; // within the table handed to SDL
    int r, g, b;
};

struct PaletteCase {
    const char *name;
    void (*load)(int first);
    int first;
    int count;
    // Worked entry: 0x49 in rgb332 is red 2, green 2, blue 1; with steps of 252/7 = 36 and 252/3 =
    // 84 that gives 72, 72, 84.
    std::vector<Entry> entries;
};

// Drops the index so that a loader without a parameter fits the load pointer; its row must
// therefore keep first at 0.
void rgb332(int)
{
    vesa_palette_rgb332();
}

// SDL gets the first index unchanged, also where the block runs past the palette's end.
const PaletteCase cases[] = {
    {"rgb332", rgb332, 0, 256,
     {{0, 0, 0, 0}, {0xE0, 252, 0, 0}, {0x1C, 0, 252, 0}, {0x03, 0, 0, 252}, {0x49, 72, 72, 84}, {255, 252, 252, 252}}},
    {"gray", vesa_palette_gray, 16, 64,
     {{0, 0, 0, 0}, {1, 4, 4, 4}, {32, 128, 128, 128}, {63, 252, 252, 252}}},
    {"rgb ramps", vesa_palette_rgb_ramps, 3, 192,
     {{0, 0, 0, 0}, {63, 252, 0, 0}, {64, 0, 0, 0}, {127, 0, 252, 0}, {128, 0, 0, 0}, {191, 0, 0, 252}}},
    {"spectrum", vesa_palette_spectrum, 0, 192,
     {{0, 252, 0, 0}, {1, 248, 4, 0}, {63, 0, 252, 0}, {64, 0, 252, 0}, {128, 0, 0, 252}, {191, 252, 0, 0}}},
    {"spectrum past the palette", vesa_palette_spectrum, 200, 192,
     {{0, 252, 0, 0}, {65, 0, 248, 4}, {129, 4, 0, 248}, {191, 252, 0, 0}}},
};

TEST(DriverPalette, Layouts)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The call count below is compared with 1 in every row, so each must start from a fresh
        // double.
        test_reset_driver();
        vesa_mode_state.screen = &fake_sdl.surface;

        c.load(c.first);

        EXPECT_EQ(1, fake_sdl.set_colors_calls);
        EXPECT_EQ(&fake_sdl.surface, fake_sdl.colors_surface);
        EXPECT_EQ(c.first, fake_sdl.colors_first);
        EXPECT_EQ(c.count, fake_sdl.colors_count);
        // Keep each index below the row's count, so that it names a colour from this load.
        for (const Entry &e : c.entries) {
            SCOPED_TRACE(e.index);
            EXPECT_EQ(e.r, fake_sdl.colors[e.index].r);
            EXPECT_EQ(e.g, fake_sdl.colors[e.index].g);
            EXPECT_EQ(e.b, fake_sdl.colors[e.index].b);
        }
    }
}

} // namespace
