// Where the report texts land on the picture and what the measurements say.
#include "probe_fixture.h"

struct rows_case {
    int height;
    int with_cfg;
    int mode_row, cfg_row, number_row, bank_row, result_row, wait_row, prompt_row;
};

class ProbeRowsTest : public ProbeTest, public ::testing::WithParamInterface<rows_case> {};

TEST_P(ProbeRowsTest, ReportBlockRows)
{
    const rows_case &c = GetParam();
    std::string cfg = c.with_cfg ? write_cfg("; nothing overridden\n") : path("crtc.cfg");

    probe_run_t r = run(640, c.height, 32, 0, 0, cfg.c_str());

    EXPECT_EQ(r.result, c.with_cfg ? 0 : 1);
    EXPECT_TRUE(glyph_at(20, c.mode_row, 'P'));
    if (c.with_cfg) {
        EXPECT_TRUE(glyph_at(20, c.cfg_row, 'S'));
    }
    EXPECT_TRUE(glyph_at(20, c.number_row, 'V'));
    const char first_digit = std::to_string(640 * c.height * 4)[0];
    EXPECT_TRUE(glyph_at(20, c.number_row + 16, (unsigned char)first_digit)) << "second line of the mode number text";
    EXPECT_TRUE(glyph_at(20, c.bank_row, 'W'));
    EXPECT_TRUE(glyph_at(20, c.bank_row + 48, 'L')) << "LastSize, fourth line";
    // At 201 lines with the configuration line the result row and "please wait..." overlap.
    const int overlap = c.wait_row >= 0 && c.result_row + 16 > c.wait_row ? c.result_row + 16 - c.wait_row : 0;
    EXPECT_TRUE(glyph_at(20, c.result_row, 'R', 0, 16 - overlap));
    if (c.wait_row >= 0) {
        EXPECT_TRUE(glyph_at(20, c.wait_row, 'p', overlap, 16));
    } else {
        EXPECT_FALSE(glyph_at(20, c.height - 48, 'p'));
    }

    ASSERT_EQ(fake_hooks.text_calls, 2);
    EXPECT_EQ(fake_hooks.texts[0].x, 20);
    EXPECT_EQ(fake_hooks.texts[0].y, c.result_row + 16);
    EXPECT_EQ(fake_hooks.texts[0].colour, 0x00FFFFFFu);
    EXPECT_STREQ(fake_hooks.texts[0].text, "FPS measure error, zero time difference");
    EXPECT_EQ(fake_hooks.texts[1].x, 20);
    EXPECT_EQ(fake_hooks.texts[1].y, c.prompt_row);
    EXPECT_STREQ(fake_hooks.texts[1].text, "press any key to continue...");
}

static const rows_case rows_cases[] = {
    {200, 0, 0, -1, 16, 48, 112, -1, 184},
    {200, 1, 0, 16, 32, 64, 128, -1, 184},
    {201, 0, 16, -1, 32, 64, 128, 153, 169},
    {201, 1, 16, 32, 48, 80, 144, 153, 169},
};

INSTANTIATE_TEST_SUITE_P(Heights, ProbeRowsTest, ::testing::ValuesIn(rows_cases),
                         [](const ::testing::TestParamInfo<rows_case> &i) {
                             return "H" + std::to_string(i.param.height) + (i.param.with_cfg ? "Cfg" : "NoCfg");
                         });

TEST_F(ProbeTest, LongConfigurationNameIsCutToTheLineBuffer)
{
    // A real, readable file behind a name far longer than the line buffer holds.
    write_cfg("; nothing overridden\n");
    std::string name = path("");
    while (name.size() < 1500)
        name += "./";
    name += "crtc.cfg";

    probe_run_t r = run(640, 480, 32, 0, 0, name.c_str());

    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(glyph_at(20, 32, 'S'));
    EXPECT_TRUE(glyph_at(20, 48, 'V')) << "the rows below move down as for a short name";
}

struct timing_case {
    const char *name;
    int w, h, bpp;
    int vblank;   // the display server has a vertical-blank clock
    int answered; // waits it answers (-1: all)
    int64_t clock[4];
    const char *refresh;
    const char *frames;
};

class ProbeTimingTest : public ProbeTest, public ::testing::WithParamInterface<timing_case> {};

TEST_P(ProbeTimingTest, TextsFollowTheClock)
{
    const timing_case &c = GetParam();
    set_clock({c.clock[0], c.clock[1], c.clock[2], c.clock[3]});
    if (c.vblank)
        fake_display_with_vblank();
    fake_display.answered = c.answered;

    probe_run_t r = run(c.w, c.h, c.bpp, 0, 0, nullptr);

    std::string tail = std::string(c.refresh) + "\n" + c.frames + "\n";
    ASSERT_GE(r.log.size(), tail.size());
    EXPECT_EQ(r.log.substr(r.log.size() - tail.size()), tail);
    EXPECT_STREQ(fake_hooks.texts[0].text, c.frames);
}

static const char ZERO_REFRESH[] = "Refresh rate measure error, zero time difference";
static const char ZERO_FPS[] = "FPS measure error, zero time difference";

static const timing_case timing_cases[] = {
    {"Refresh1600", 640, 480, 16, 1, -1, {0, 1600, 7, 7}, "Measured refresh rate = 62.5 Hz", ZERO_FPS},
    {"Refresh1667", 640, 480, 16, 1, -1, {10, 1677, 7, 7}, "Measured refresh rate = 60.0 Hz", ZERO_FPS},
    {"Refresh1", 640, 480, 16, 1, -1, {5, 6, 7, 7}, "Measured refresh rate = 100000.0 Hz", ZERO_FPS},
    {"RefreshSameReading", 640, 480, 16, 1, -1, {5, 5, 7, 7}, ZERO_REFRESH, ZERO_FPS},
    // Nothing to wait for (SDL's dummy driver, a server without a vertical-blank clock): whatever
    // time the loop took, no rate is claimed.
    {"NoVerticalBlank", 640, 480, 16, 0, -1, {0, 1600, 7, 7}, ZERO_REFRESH, ZERO_FPS},
    // A server that stops answering: the measurement ends on the zero-difference text.
    {"NeverAnswered", 640, 480, 16, 1, 0, {0, 1000, 7, 7}, ZERO_REFRESH, ZERO_FPS},
    {"AnsweredHalf", 640, 480, 16, 1, 50, {0, 1833, 7, 7}, ZERO_REFRESH, ZERO_FPS},
    {"Frames640", 640, 480, 16, 0, -1, {3, 3, 100, 1700}, ZERO_REFRESH,
     "Measured 62 FPS (FrameBuffer>VRAM)\n(transfer speed 36 MB/s)"},
    {"Frames1920", 1920, 1080, 32, 1, -1, {3, 3, 0, 5000}, ZERO_REFRESH,
     "Measured 20 FPS (FrameBuffer>VRAM)\n(transfer speed 158 MB/s)"},
};

INSTANTIATE_TEST_SUITE_P(Clock, ProbeTimingTest, ::testing::ValuesIn(timing_cases),
                         [](const ::testing::TestParamInfo<timing_case> &i) { return std::string(i.param.name); });

// Every wait is bounded, and once one is not answered the later ones do not wait at all: a server
// that never answers costs the measurement one bound, not a hundred.
TEST_F(ProbeTest, UnansweredWaitIsBoundedAndEndsTheWaiting)
{
    const struct {
        const char *name;
        int answered;
        int waits;
    } cases[] = {{"never", 0, 1}, {"after 50", 50, 51}, {"all", -1, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_reset_driver();
        fake_display_with_vblank();
        fake_display.answered = c.answered;
        run(640, 480, 16, 0, 0, nullptr);
        EXPECT_EQ(fake_display.waits, c.waits);
        EXPECT_GT(fake_display.longest_wait_ms, 0);
        EXPECT_LE(fake_display.longest_wait_ms, 1000);
    }
}

TEST_F(ProbeTest, RefreshResultIsDrawnOnTheResultRow)
{
    set_clock({0, 1600, 0, 0});
    run(640, 480, 32, 0, 0, nullptr);
    EXPECT_TRUE(glyph_at(20, 128, 'R'));
    EXPECT_TRUE(glyph_at(20 + 8 * 13, 128, 'm')) << "'Refresh rate m'";
}
