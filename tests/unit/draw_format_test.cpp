// Pixels packed by the granted surface's channel masks, as SDL hands them out on each kind of screen.
#include <gtest/gtest.h>

#include "draw_fixture.h"
#include "fake_sdl.h"
#include "test_records.h"
#include "vesa.h"
#include "vesa_draw.h"

namespace {

class DrawFormat : public GuardedScreenTest {};

struct MaskCase {
    const char *layout;
    uint8_t bytes;
    uint16_t bpp;
    uint32_t mask[3];
    uint32_t colour;
    uint8_t stored[4]; // memory order, `bytes` of them
};

// 0x804020 and white through each layout; a wrong shift, width or widening shows in the bytes.
const MaskCase mask_cases[] = {
    // 5-5-5 in a surface SDL calls 16 bits (a depth-15 screen): r 16, g 8, b 4.
    {"5-5-5 at 16", 2, 16, {0x7C00, 0x03E0, 0x001F}, 0x00804020, {0x04, 0x41}},
    {"5-5-5 white", 2, 16, {0x7C00, 0x03E0, 0x001F}, 0x00FFFFFF, {0xFF, 0x7F}},
    {"5-6-5", 2, 16, {0xF800, 0x07E0, 0x001F}, 0x00804020, {0x04, 0x82}},
    // 10 bits: the byte on top, its top two bits again below: 0x80 -> 0x202, 0x40 -> 0x101, 0x20 -> 0x080.
    {"10-10-10", 4, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x00804020, {0x80, 0x04, 0x24, 0x20}},
    {"10-10-10 white", 4, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x00FFFFFF, {0xFF, 0xFF, 0xFF, 0x3F}},
    {"10-10-10 low bit", 4, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x00000001, {0x04, 0x00, 0x00, 0x00}},
    {"10-10-10 top bit", 4, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x00000080, {0x02, 0x02, 0x00, 0x00}},
    // Blue first: the colour's top byte has no channel to go to.
    {"B-G-R 32", 4, 32, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0xAB123456, {0x12, 0x34, 0x56, 0x00}},
    {"B-G-R 24", 3, 24, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0x00123456, {0x12, 0x34, 0x56}},
    {"8-8-8 in the top bytes", 4, 32, {0xFF000000, 0x00FF0000, 0x0000FF00}, 0x00123456, {0x00, 0x56, 0x34, 0x12}},
    // The 8-8-8 of the colour itself: stored as it is, top byte and all.
    {"8-8-8", 4, 32, {0x00FF0000, 0x0000FF00, 0x000000FF}, 0xAB123456, {0x56, 0x34, 0x12, 0xAB}},
    {"3-3-2 by masks", 1, 8, {0xE0, 0x1C, 0x03}, 0x00804020, {0x88}},
    {"palette index", 1, 8, {0, 0, 0}, 0x00804020, {0x88}},
    {"4-4-4", 2, 12, {0x0F00, 0x00F0, 0x000F}, 0x00804020, {0x42, 0x08}},
    // Wider than 16 bits: the top 16 are filled, the lowest two stay clear.
    {"18-bit blue", 4, 32, {0, 0, 0x0003FFFF}, 0x000000FF, {0xFC, 0xFF, 0x03, 0x00}},
    {"no green channel", 2, 16, {0xF800, 0, 0x001F}, 0x00FFFFFF, {0x1F, 0xF8}},
    // No layout to pack into: nothing is written.
    {"16 bits without masks", 2, 16, {0, 0, 0}, 0x00FFFFFF, {0xEE, 0xEE}},
    {"five bytes", 5, 40, {0xFF0000, 0xFF00, 0xFF}, 0x00FFFFFF, {0xEE, 0xEE, 0xEE, 0xEE}},
};

TEST_F(DrawFormat, PacksByTheChannelMasks)
{
    for (const MaskCase &c : mask_cases) {
        SCOPED_TRACE(c.layout);
        const size_t element = c.bytes <= 4 ? c.bytes : 4;
        surface.set(4, 2, c.bpp, uint16_t(4 * c.bytes), 0xEE);
        vesa_format_from_masks(c.bytes, c.bpp, c.mask[0], c.mask[1], c.mask[2]);
        vesa_put_pixel(1, 1, c.colour);
        const size_t at = size_t(4 * c.bytes) + c.bytes;
        for (size_t i = 0; i < element; i++)
            EXPECT_EQ(surface.bytes()[at + i], c.stored[i]) << "byte " << i;
        for (size_t i = 0; i < surface.size; i++) {
            if (i < at || i >= at + element) {
                ASSERT_EQ(surface.bytes()[i], 0xEE) << "byte " << i << " outside the pixel";
            }
        }
    }
}

// Every 8-bit value on a 10-bit channel: top bits exact, the low two copied from the top two.
TEST_F(DrawFormat, TenBitChannelsWidenByRepeatingTheTopBits)
{
    surface.set(1, 1, 32, 4);
    vesa_format_from_masks(4, 32, 0x3FF00000, 0x000FFC00, 0x000003FF);
    for (uint32_t v = 0; v < 256; v++) {
        vesa_put_pixel(0, 0, v << 8);
        uint32_t pixel;
        memcpy(&pixel, surface.bytes(), 4);
        EXPECT_EQ(pixel, ((v << 2) | (v >> 6)) << 10) << "value " << v;
    }
}

struct GrantedCase {
    int grant_bpp;
    uint32_t mask[3];
    uint32_t colour;
    uint32_t pixel; // as the surface holds it
};

// The layout comes from what SDL granted, not from the depth that was asked for.
TEST(DrawFormatGranted, SetModeTakesTheSurfacesOwnMasks)
{
    const GrantedCase cases[] = {
        {16, {0x7C00, 0x03E0, 0x001F}, 0x0000FF00, 0x03E0},
        {32, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0x00FF0000, 0x3FF00000},
        {16, {0xF800, 0x07E0, 0x001F}, 0x0000FF00, 0x07E0},
        {32, {0x000000FF, 0x0000FF00, 0x00FF0000}, 0x00FF0000, 0x000000FF},
    };
    for (const GrantedCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.grant_bpp << " bpp, red mask 0x" << std::hex << c.mask[0]);
        test_reset_driver();
        fake_sdl.grant_masks = 1;
        memcpy(fake_sdl.mask, c.mask, sizeof c.mask);
        vesa_mode_state.width = 8;
        vesa_mode_state.height = 4;
        vesa_mode_state.bpp = uint16_t(c.grant_bpp);
        ASSERT_EQ(vesa_set_mode(nullptr), VESA_MODE_SET);
        vesa_put_pixel(2, 1, c.colour);
        uint32_t pixel = 0;
        memcpy(&pixel, vesa_mode_state.frame_buffer + vesa_mode_state.bytes_per_line + 2 * (c.grant_bpp / 8),
               size_t(c.grant_bpp / 8));
        EXPECT_EQ(pixel, c.pixel);
    }
}

struct ShadowCase {
    const char *what;
    int linked_patch;
    int screen_bpp;
    uint32_t screen_mask[3];
    int grant_bpp;
    uint32_t mask[3];
    int result;
};

// Classic SDL blits a shadow surface into a screen with channels over 8 bits as black: refused.
TEST(DrawFormatGranted, ShadowsTheLibraryCannotShowAreRefused)
{
    const uint32_t ten[3] = {0x3FF00000, 0x000FFC00, 0x000003FF};
    const uint32_t eight[3] = {0xFF0000, 0xFF00, 0xFF};
    const uint32_t r565[3] = {0xF800, 0x07E0, 0x001F};
    const ShadowCase cases[] = {
        {"16 on a 30-bit screen", 15, 32, {ten[0], ten[1], ten[2]}, 16, {r565[0], r565[1], r565[2]}, 4},
        {"8-8-8 on a 30-bit screen", 15, 32, {ten[0], ten[1], ten[2]}, 32, {eight[0], eight[1], eight[2]}, 4},
        {"the 30-bit screen's own layout", 15, 32, {ten[0], ten[1], ten[2]}, 32, {ten[0], ten[1], ten[2]}, 1},
        {"compatibility library, 16 on 30 bits", 60, 32, {ten[0], ten[1], ten[2]}, 16, {r565[0], r565[1], r565[2]}, 1},
        {"16 on a 24-bit screen", 15, 32, {eight[0], eight[1], eight[2]}, 16, {r565[0], r565[1], r565[2]}, 1},
        {"display format unknown", 15, 0, {0, 0, 0}, 16, {r565[0], r565[1], r565[2]}, 1},
    };
    for (const ShadowCase &c : cases) {
        SCOPED_TRACE(c.what);
        test_reset_driver();
        fake_sdl.linked_patch = c.linked_patch;
        fake_sdl.screen_bpp = c.screen_bpp;
        memcpy(fake_sdl.screen_mask, c.screen_mask, sizeof c.screen_mask);
        fake_sdl.grant_masks = 1;
        memcpy(fake_sdl.mask, c.mask, sizeof c.mask);
        vesa_mode_state.width = 8;
        vesa_mode_state.height = 4;
        vesa_mode_state.bpp = uint16_t(c.grant_bpp);
        EXPECT_EQ(vesa_set_mode(nullptr), c.result);
    }
}

} // namespace
