// The test picture on a frame buffer of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vesa.h"
#include "vesa_draw.h"
#include "vesa_probe.h"

// Checks the test picture by pointing vesa_mode_state at a vector owned by the test, running the
// probe's drawing functions and reading the bytes back. set_mode32() has to come before a drawing
// call, since it refills the vector and stores its new address and pitch, which pixel() then uses.
// The gradient is compared with hand-worked points and with its formulas at every column that
// fits. The full pattern is compared with a second picture assembled from gradient, lines and
// ellipses, and small or empty modes cover the ends of the series.
static std::vector<uint8_t> frame;

// Rows of `pitch` bytes; by default exactly the row.
static void set_mode32(int w, int h, int pitch = 0)
{
    if (pitch == 0)
        pitch = w * 4;
    // The 0x55 fill makes unwritten bytes recognisable. assign() may move the storage, so the
    // frame_buffer pointer below must be taken after it.
    frame.assign((size_t)pitch * h, 0x55);
    memset(&vesa_mode_state, 0, sizeof vesa_mode_state);
    vesa_mode_state.width = (uint16_t)w;
    vesa_mode_state.height = (uint16_t)h;
    vesa_mode_state.bpp = 32;
    vesa_mode_state.bytes_per_pixel = 4;
    // The field holds 16 bits, so a default pitch works only up to 16383 columns (65532 bytes);
    // wider modes must pass a pitch.
    vesa_mode_state.bytes_per_line = (uint16_t)pitch;
    // 640x480 gives 1.0 and 320x200 gives 1.2, the ratio of horizontal to vertical radius in the
    // series table.
    vesa_mode_state.aspect = (float)((double)w / (double)h * 0.75);
    vesa_mode_state.frame_buffer = frame.data();
    vesa_format_for_depth(32);
}

static uint32_t pixel(int x, int y)
{
    uint32_t v;
    // All four bytes are fetched, so comparing with a 0xRRGGBB value also demands a zero top byte.
    memcpy(&v, frame.data() + (size_t)y * vesa_mode_state.bytes_per_line + (size_t)x * 4, 4);
    return v;
}

struct gradient_case {
    int w, h, x, y;
    uint32_t rgb;
};

class GradientTest : public ::testing::TestWithParam<gradient_case> {};

TEST_P(GradientTest, ChannelValues)
{
    const gradient_case &c = GetParam();
    set_mode32(c.w, c.h);
    probe_gradient();
    EXPECT_EQ(pixel(c.x, c.y), c.rgb) << c.w << "x" << c.h << " at (" << c.x << ", " << c.y << ")";
}

// At (320, 240) of 640x480 the row scale is 240 * 256 / 480 = 128. Red is 319 * 256 * 128 / 640 =
// 16332, then / 256 = 63 (0x3F); green is 128 * 128 / 256 = 64 (0x40); blue is 239 * 256 / 480 =
// 127 (0x7F).
static const gradient_case gradient_cases[] = {
    {640, 480, 0, 0, 0x0000FF},     {640, 480, 639, 0, 0x0000FF},   {640, 480, 0, 479, 0xFE0000},
    {640, 480, 639, 479, 0x00FE00}, {640, 480, 320, 240, 0x3F407F}, {320, 200, 0, 0, 0x0000FE},
    {320, 200, 0, 199, 0xFD0000},   {320, 200, 319, 199, 0x00FD00}, {320, 200, 160, 100, 0x3F407E},
};

INSTANTIATE_TEST_SUITE_P(Points, GradientTest, ::testing::ValuesIn(gradient_cases),
                         [](const ::testing::TestParamInfo<gradient_case> &i) {
                             const gradient_case &c = i.param;
                             return std::to_string(c.w) + "x" + std::to_string(c.h) + "At" + std::to_string(c.x) +
                                    "_" + std::to_string(c.y);
                         });

// Every pixel that fits the pitch against the formulas as written, in their order of operations.
static void expect_gradient_formula(uint32_t w, uint32_t h, int pitch = 0)
{
    set_mode32((int)w, (int)h, pitch);
    probe_gradient();
    // With w = 65535 and a pitch of 65532, only 65532 / 4 = 16383 columns exist in a row; reading
    // past them would land in the next row.
    const uint32_t columns = vesa_mode_state.bytes_per_line / 4 < w ? vesa_mode_state.bytes_per_line / 4 : w;
    for (uint32_t y = 0; y < h; y++) {
        const uint32_t gy = (y * 256) / h;
        for (uint32_t x = 0; x < columns; x++) {
            // The product is formed before either division, and still fits 32 bits: at most 65534
            // * 256 * 255 = 4278059520. Green instead rounds its column scale first, so the two
            // channels are not mirror images.
            const uint32_t red = (((w - 1 - x) * 256 * gy) / w) / 256;
            const uint32_t green = (((x * 256) / w) * gy) / 256;
            const uint32_t blue = ((h - 1 - y) * 256) / h;
            ASSERT_EQ(pixel((int)x, (int)y), red * 65536 + green * 256 + blue)
                << w << "x" << h << " at (" << x << ", " << y << ")";
        }
    }
}

TEST(GradientFormulaTest, EveryPixelOfOddAndEvenSizes)
{
    static const int sizes[][2] = {{1, 1}, {7, 3}, {3, 7}, {255, 2}, {641, 479}, {640, 480}, {1920, 1080}, {2047, 1}};
    for (const auto &size : sizes) {
        expect_gradient_formula((uint32_t)size[0], (uint32_t)size[1]);
        // A failed ASSERT leaves only the helper, so the loop has to stop itself.
        if (HasFatalFailure())
            return;
    }
}

// The widest modes, where the quotients by W come nearest to the next integer; 256 rows give every
// green scale. A 32-bit row of them is wider than a pitch can be, so the columns that fit are checked.
TEST(GradientFormulaTest, WidestModesAtEveryScale)
{
    static const uint32_t widths[] = {65535, 65534, 65521, 40961, 32768, 16383};
    for (uint32_t w : widths) {
        expect_gradient_formula(w, 256, 65532);
        if (HasFatalFailure())
            return;
    }
}

// One radius list serves both series: the corners use its first corner_count entries. At 640x480
// the centre runs to v = 216, short of h / 2 = 240, and the corners to v = 96, short of h / 4 =
// 120.
struct series_case {
    int w, h, step;
    int centre_count, corner_count;
    int rx[11]; // horizontal radius of each v = k * step
};

class SeriesTest : public ::testing::TestWithParam<series_case> {};

// The whole picture equals the gradient, the cross and exactly the listed ellipses.
TEST_P(SeriesTest, PictureHoldsExactlyTheListedFigures)
{
    const series_case &c = GetParam();
    set_mode32(c.w, c.h);
    probe_test_pattern();
    // The copy is needed because the next set_mode32() overwrites the frame with the reference
    // picture.
    std::vector<uint8_t> drawn = frame;

    set_mode32(c.w, c.h);
    probe_gradient();
    vesa_line(0, c.h / 2, c.w - 1, c.h / 2, 0);
    vesa_line(c.w / 2, 0, c.w / 2, c.h - 1, 0);
    for (int k = 0; k < c.centre_count; k++)
        vesa_ellipse(c.w / 2, c.h / 2, c.rx[k], k * c.step, 0);
    for (int k = 0; k < c.corner_count; k++) {
        vesa_ellipse(0, 0, c.rx[k], k * c.step, 0);
        vesa_ellipse(c.w - 1, 0, c.rx[k], k * c.step, 0);
        vesa_ellipse(0, c.h - 1, c.rx[k], k * c.step, 0);
        vesa_ellipse(c.w - 1, c.h - 1, c.rx[k], k * c.step, 0);
    }
    EXPECT_TRUE(drawn == frame);
}

// The radii are v times the aspect, rounded to nearest: for 1280x1024 the aspect is 0.9375, so v =
// 51 gives 47.8, stored as 48, and v = 153 gives 143.4, stored as 143. The steps equal h / 20 in
// whole numbers.
static const series_case series_cases[] = {
    {640, 480, 24, 10, 5, {0, 24, 48, 72, 96, 120, 144, 168, 192, 216}},
    {320, 200, 10, 10, 5, {0, 12, 24, 36, 48, 60, 72, 84, 96, 108}},
    {1024, 768, 38, 11, 6, {0, 38, 76, 114, 152, 190, 228, 266, 304, 342, 380}},
    {1280, 1024, 51, 11, 6, {0, 48, 96, 143, 191, 239, 287, 335, 383, 430, 478}},
};

INSTANTIATE_TEST_SUITE_P(Modes, SeriesTest, ::testing::ValuesIn(series_cases),
                         [](const ::testing::TestParamInfo<series_case> &i) {
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

TEST(PatternTest, CornerEllipsesSitOnTheLastColumnAndRow)
{
    set_mode32(640, 480);
    probe_test_pattern();
    // The v = 24 circle round (639, 479) passes through (615, 479) and (639, 455).
    EXPECT_EQ(pixel(615, 479), 0u);
    EXPECT_EQ(pixel(639, 455), 0u);
    // This one belongs to the top right series, centred on (639, 0).
    EXPECT_EQ(pixel(639, 24), 0u);
    EXPECT_NE(pixel(616, 479), 0u) << "one beyond the last column would put the outline here";
}

struct low_case {
    int h;
    bool corners; // H/4 >= 1: the v = 0 corner ellipses mark the corners
};

class LowHeightTest : public ::testing::TestWithParam<low_case> {};

TEST_P(LowHeightTest, SeriesEndWithTheirFirstEllipse)
{
    const low_case &c = GetParam();
    set_mode32(40, c.h);
    probe_test_pattern();
    EXPECT_EQ(pixel(20, c.h / 2), 0u);
    EXPECT_EQ(pixel(0, 0) == 0u, c.corners);
    EXPECT_EQ(pixel(39, 0) == 0u, c.corners);
}

// All heights lie below 20, where h / 20 is 0 and a series could not advance by its step.
static const low_case low_cases[] = {{2, false}, {3, false}, {4, true}, {10, true}, {19, true}};

INSTANTIATE_TEST_SUITE_P(Heights, LowHeightTest, ::testing::ValuesIn(low_cases),
                         [](const ::testing::TestParamInfo<low_case> &i) { return "H" + std::to_string(i.param.h); });

TEST(PatternTest, EmptyModeWritesNothing)
{
    set_mode32(0, 0);
    // A 0 x 0 frame has no bytes to inspect, so 64 marked bytes take its place, and the pointer is
    // set again because the storage may have moved.
    frame.assign(64, 0x55);
    vesa_mode_state.frame_buffer = frame.data();
    vesa_format_for_depth(32);
    probe_test_pattern();
    for (uint8_t b : frame)
        ASSERT_EQ(b, 0x55);
}
