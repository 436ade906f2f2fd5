// vesa_put_pixel on frame buffers of the test's own, fenced by guard bytes.
#include <sys/mman.h>

#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "draw_fixture.h"
#include "vesa.h"
#include "vesa_draw.h"

namespace {

class DrawPixel : public GuardedScreenTest {};

struct PackCase {
    uint16_t bpp;
    uint32_t colour;
    size_t length;
    // For example, 0x808080 at 8 bits keeps three bits of red, three of green and two of blue:
    // 0x80 + 0x10 + 0x02 = 0x92. Wider pixels are listed low byte first, so 0xF800 reads 0x00,
    // 0xF8.
    uint8_t stored[4]; // memory order
};

// Values of the packing table; the top byte survives in 32-bit mode only.
const PackCase pack_cases[] = {
    {8, 0x00FFFFFF, 1, {0xFF}},
    {8, 0x00FF0000, 1, {0xE0}},
    {8, 0x0000FF00, 1, {0x1C}},
    {8, 0x000000FF, 1, {0x03}},
    {8, 0x00808080, 1, {0x92}},
    {8, 0x001F1F3F, 1, {0x00}},
    {8, 0xFF000000, 1, {0x00}},
    {15, 0x00FFFFFF, 2, {0xFF, 0x7F}},
    {15, 0x00FF0000, 2, {0x00, 0x7C}},
    {15, 0x0000FF00, 2, {0xE0, 0x03}},
    {15, 0x000000FF, 2, {0x1F, 0x00}},
    {15, 0xFF000000, 2, {0x00, 0x00}},
    {16, 0x00FFFFFF, 2, {0xFF, 0xFF}},
    {16, 0x00FF0000, 2, {0x00, 0xF8}},
    {16, 0x0000FF00, 2, {0xE0, 0x07}},
    {16, 0x000000FF, 2, {0x1F, 0x00}},
    {16, 0x00070307, 2, {0x00, 0x00}},
    {16, 0xAB0000FF, 2, {0x1F, 0x00}},
    {24, 0x00123456, 3, {0x56, 0x34, 0x12}},
    {24, 0xAB123456, 3, {0x56, 0x34, 0x12}},
    {32, 0xAB123456, 4, {0x56, 0x34, 0x12, 0xAB}},
    {32, 0x00FFFFFF, 4, {0xFF, 0xFF, 0xFF, 0x00}},
};

TEST_F(DrawPixel, PacksEachDepthIntoItsElementAndNothingElse)
{
    const int x = 3, y = 2, width = 5;
    for (const PackCase &c : pack_cases) {
        SCOPED_TRACE(::testing::Message() << "bpp " << c.bpp << " colour 0x" << std::hex << c.colour);
        surface.set(width, 4, c.bpp, uint16_t(width * c.length), 0xEE);
        vesa_put_pixel(x, y, c.colour);
        // Pixel (3, 2) is number 2 * 5 + 3 = 13, so at 24 bits it starts at byte 39.
        const size_t at = (size_t(y) * width + x) * c.length;
        std::vector<size_t> expected;
        for (size_t i = 0; i < c.length; i++) {
            EXPECT_EQ(surface.bytes()[at + i], c.stored[i]) << "byte " << i;
            // changed() cannot see a byte that was stored with the fill value, so such a byte must
            // not be expected either.
            if (c.stored[i] != 0xEE)
                expected.push_back(at + i);
        }
        EXPECT_EQ(surface.changed(0xEE), expected);
        // Checked for each case, because the next set() rebuilds the guards and TearDown sees only
        // the last ones.
        EXPECT_TRUE(surface.guards_intact());
    }
}

TEST_F(DrawPixel, DepthsWithoutAFormatWriteNothing)
{
    // The pitch leaves room for eight pixels of four bytes, so the missing format is what has to
    // stop the writes. 264 is 256 + 8: cut to one byte it would pass for 8 bits.
    for (uint16_t bpp : {0, 1, 4, 12, 17, 31, 33, 264}) {
        surface.set(8, 8, bpp, 32);
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++)
                vesa_put_pixel(x, y, 0xFFFFFFFF);
        }
        EXPECT_TRUE(surface.changed().empty()) << "bpp " << bpp;
    }
}

struct ClipCase {
    int x, y;
    bool written;
};

// The coordinates sit on both sides of each edge and at the ends of int. 65536 and 65538 would
// become 0 and 2 if cut to 16 bits, which are on the screen, so the test fails if clipping comes
// after such a cut.
TEST_F(DrawPixel, ClipsAtAllFourEdges)
{
    const int w = 7, h = 5;
    const ClipCase cases[] = {
        {0, 0, true},        {w - 1, h - 1, true}, {w - 1, 0, true},    {0, h - 1, true},
        {w, 0, false},       {0, h, false},        {-1, 0, false},      {0, -1, false},
        {w, h, false},       {-1, -1, false},      {INT_MIN, 0, false}, {0, INT_MIN, false},
        {INT_MAX, 0, false}, {0, INT_MAX, false},  {65536, 0, false},   {0, 65536 + 2, false},
    };
    for (uint16_t bpp : {8, 15, 16, 24, 32}) {
        // 15 / 8 would give 1, but a 15-bit pixel takes two bytes.
        const size_t size = bpp == 15 ? 2 : bpp / 8;
        for (const ClipCase &c : cases) {
            surface.set(w, h, bpp, uint16_t(w * size));
            vesa_put_pixel(c.x, c.y, 0x00FFFFFF);
            const std::vector<size_t> changed = surface.changed();
            if (c.written) {
                // An assertion rather than an expectation, because front() on an empty vector is
                // undefined. The offsets ascend and the low byte of white is nonzero at each of
                // these depths, so the front one is where the pixel starts.
                ASSERT_FALSE(changed.empty()) << bpp << " bpp (" << c.x << ", " << c.y << ")";
                EXPECT_EQ(changed.front(), (size_t(c.y) * w + c.x) * size);
            } else {
                EXPECT_TRUE(changed.empty()) << bpp << " bpp (" << c.x << ", " << c.y << ")";
            }
            EXPECT_TRUE(surface.guards_intact());
        }
    }
}

TEST_F(DrawPixel, ZeroWidthOrHeightWritesNothing)
{
    const uint16_t sizes[][2] = {{0, 4}, {4, 0}, {0, 0}};
    for (const auto &s : sizes) {
        // A real pitch and rows behind the buffer: only the size fields may stop the writes.
        surface.set(s[0], 4, 32, 16);
        // Set after set(), which sizes the buffer from the height: the 64 bytes stay in place
        // while the record claims fewer rows.
        vesa_mode_state.height = s[1];
        for (int y = -1; y <= 4; y++) {
            for (int x = -1; x <= 4; x++)
                vesa_put_pixel(x, y, 0x00FFFFFF);
        }
        EXPECT_TRUE(surface.changed().empty()) << s[0] << " x " << s[1];
    }
}

struct PlaceCase {
    uint16_t width, height, bpp, pitch;
    int x, y;
    size_t offset;
};

// With 641 pixels of two bytes a row takes 1282 bytes but the pitch is 1284. Pixel (3, 2) then
// starts at 2574; counting by the width would give 2570.
TEST_F(DrawPixel, AddressesRowsByThePitch)
{
    const PlaceCase cases[] = {
        {640, 480, 16, 1280, 3, 2, 2566},             // pitch equal to the row: (2 * 640 + 3) * 2
        {641, 480, 16, 1284, 3, 2, 2 * 1284 + 6},     // padded rows
        {641, 480, 16, 1284, 640, 479, 479 * 1284 + 1280},
        {5, 3, 24, 16, 4, 2, 2 * 16 + 12},
        {3, 3, 32, 12, 2, 1, 12 + 8},
        {9, 2, 8, 12, 8, 1, 12 + 8},
    };
    for (const PlaceCase &c : cases) {
        surface.set(c.width, c.height, c.bpp, c.pitch);
        vesa_put_pixel(c.x, c.y, 0x00FFFFFF);
        const std::vector<size_t> changed = surface.changed();
        ASSERT_FALSE(changed.empty()) << c.width << " x " << c.height << " x " << c.bpp;
        EXPECT_EQ(changed.front(), c.offset) << c.width << " x " << c.height << " x " << c.bpp;
    }
}

struct PaddedCase {
    uint16_t width, height, bpp, pitch;
    size_t element;
};

// Each row drawn on its own lands in that row's pixel bytes and never in the padding.
TEST_F(DrawPixel, PaddedPitchKeepsEveryRowInPlace)
{
    const PaddedCase cases[] = {
        {641, 6, 16, 1284, 2},
        {641, 6, 15, 1284, 2},
        {641, 6, 24, 1924, 3},
        {641, 6, 32, 2568, 4},
        {641, 6, 8, 644, 1},
    };
    for (const PaddedCase &c : cases) {
        for (int row = 0; row < c.height; row++) {
            // The fill is neither 0x00, 0x7F nor 0xFF, the bytes that white is stored as. With a
            // zero fill the top byte of a 32-bit white pixel would go unnoticed, yet it is
            // expected below.
            surface.set(c.width, c.height, c.bpp, c.pitch, GUARD);
            for (int x = 0; x < c.width; x++)
                vesa_put_pixel(x, row, 0x00FFFFFF);
            std::vector<size_t> expected;
            for (size_t i = 0; i < c.width * c.element; i++)
                expected.push_back(size_t(row) * c.pitch + i);
            EXPECT_EQ(surface.changed(GUARD), expected) << c.bpp << " bpp, row " << row;
        }
    }
}

// The 15-bit pitch that a dummy SDL reports: width bytes for two-byte pixels.
TEST_F(DrawPixel, PitchNarrowerThanTheRowDropsWhatDoesNotFit)
{
    const uint16_t width = 10, height = 3;
    // Ten bytes hold five two-byte pixels, so x from 5 to 9 must be dropped, although those
    // columns lie within the width.
    surface.set(width, height, 15, width);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++)
            vesa_put_pixel(x, y, 0x00FFFFFF);
    }
    std::vector<size_t> expected;
    for (size_t i = 0; i < surface.size; i++)
        expected.push_back(i); // the five pixels that fit fill each row exactly
    EXPECT_EQ(surface.changed(), expected);

    surface.set(width, height, 15, width);
    vesa_put_pixel(5, 0, 0x00FFFFFF); // would straddle into row 1
    vesa_put_pixel(9, 2, 0x00FFFFFF); // would run past the buffer
    EXPECT_TRUE(surface.changed().empty());

    // Pixel 2 would take bytes 6 to 8 of an 8-byte row. Pixel (1, 1) fits and starts at 8 + 3 =
    // 11.
    surface.set(3, 2, 24, 8); // an element that would cross the pitch by one byte
    vesa_put_pixel(2, 0, 0x00FFFFFF);
    EXPECT_TRUE(surface.changed().empty());
    vesa_put_pixel(1, 1, 0x00FFFFFF);
    EXPECT_EQ(surface.changed(), (std::vector<size_t>{11, 12, 13}));

    // A pitch of 0 leaves no screen bytes, so changed() is empty in any case; a stray write would
    // hit the guards, which TearDown checks.
    surface.set(4, 4, 32, 0);
    vesa_put_pixel(0, 0, 0x00FFFFFF);
    EXPECT_TRUE(surface.changed().empty());
}

struct RowCase {
    uint16_t width, height, bpp, pitch;
    int x, y;
    uint32_t count;
};

// A run of colours lands exactly where the same colours put one by one would: each depth, clipped at
// every edge, with padded and too narrow pitches.
TEST_F(DrawPixel, RowStoresWhatPixelByPixelWould)
{
    const RowCase cases[] = {
        {9, 3, 8, 12, 0, 1, 9},   {9, 3, 15, 18, 2, 2, 5},  {9, 3, 16, 20, 0, 0, 9},  {9, 3, 24, 27, 1, 1, 8},
        {9, 3, 32, 40, 0, 2, 9},  {9, 3, 32, 36, 3, 0, 20}, // past the last column
        {9, 3, 24, 27, -4, 1, 7},                           // from left of the first column
        {9, 3, 24, 27, -9, 1, 9}, {9, 3, 16, 18, 0, 3, 9},  {9, 3, 16, 18, 0, -1, 9}, {9, 3, 16, 18, 9, 0, 1},
        {9, 3, 16, 18, 0, 0, 0},  {9, 3, 16, 18, INT_MIN, 0, 32},
        {10, 3, 15, 10, 0, 1, 10}, // the dummy driver's pitch: five pixels fit
        {3, 2, 24, 8, 0, 1, 3},    // the last pixel would cross the pitch by one byte
        {9, 3, 12, 18, 0, 0, 9},   // no layout: nothing
    };
    uint32_t colours[32];
    // Subtracting a fixed step gives 32 different colours without wrapping below zero, so a run
    // that is shifted by a pixel does not pass as one solid colour would.
    for (size_t i = 0; i < sizeof colours / sizeof colours[0]; i++)
        colours[i] = 0x00FFFFFFu - uint32_t(i) * 0x00071305u;
    for (const RowCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " x " << c.bpp << " pitch " << c.pitch
                                          << ", " << c.count << " from (" << c.x << ", " << c.y << ")");
        surface.set(c.width, c.height, c.bpp, c.pitch, 0xEE);
        // Skips the colours left of the screen: from x = -4 the first one used is colours[4], at
        // column 0. The 64-bit type is needed because INT_MIN cannot be negated as an int; there
        // the loop does not run at all.
        const int64_t first = c.x < 0 ? -int64_t(c.x) : 0;
        for (int64_t i = first; i < int64_t(c.count) && i < 32; i++)
            vesa_put_pixel(int(c.x + i), c.y, colours[i]);
        // A copy, since the next set() overwrites the same memory.
        const std::vector<uint8_t> expected(surface.bytes(), surface.bytes() + surface.size);

        surface.set(c.width, c.height, c.bpp, c.pitch, 0xEE);
        vesa_put_row(c.x, c.y, colours, c.count);
        EXPECT_TRUE(std::vector<uint8_t>(surface.bytes(), surface.bytes() + surface.size) == expected);
        EXPECT_TRUE(surface.guards_intact());
    }
}

// The last pixel of the largest 8-bit mode lies 2^32 - 1 bytes in: beyond any 32-bit offset.
TEST_F(DrawPixel, LargestModeOffsetsDoNotOverflow)
{
    const size_t size = size_t(65535) * 65535;
    // Private anonymous pages read as zero and take up memory only once touched, so two pixels
    // cost a few pages. MAP_NORESERVE asks for no swap space to be set aside for the rest.
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED)
        GTEST_SKIP() << "cannot reserve 4 GiB of address space";
    uint8_t *fb = static_cast<uint8_t *>(map);
    // Filled in by hand, because surface.set() would allocate and write the whole buffer. The
    // surface stays empty, which guards_intact() accepts.
    vesa_mode_state = vesa_mode_state_t();
    vesa_mode_state.width = 65535;
    vesa_mode_state.height = 65535;
    vesa_mode_state.bpp = 8;
    vesa_mode_state.bytes_per_line = 65535;
    vesa_mode_state.frame_buffer = fb;
    vesa_format_for_depth(8);
    vesa_put_pixel(65534, 65534, 0x00FFFFFF);
    // Here 32768 * 65535 = 2147450880 still fits a signed 32-bit int, but adding x = 65534 goes
    // past its limit, so the sum has to be wide as well as the product.
    vesa_put_pixel(65534, 32768, 0x00FF0000);
    EXPECT_EQ(fb[size - 1], 0xFF);
    EXPECT_EQ(fb[size_t(32768) * 65535 + 65534], 0xE0);
    // The mode record points into the unmapped memory until TearDown restores it, so nothing may
    // be drawn after this.
    munmap(map, size);
}

} // namespace
