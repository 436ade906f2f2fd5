// The refresh text from the display's frame counter: a stall of the tool during the waits leaves the
// host's clock 0.8 s longer, but the text is the display's 60 Hz, in the log and on the picture.
#include "probe_fixture.h"

namespace {

const int64_t FRAME_US = 16667;

// 100 waits on a 60 Hz display; the tool was stopped for 0.8 s (48 frames) before wait 50 ended.
void stalled_tool(int k, display_vblank_t *v)
{
    const int frames = k < 50 ? k : k + 48;
    v->counted = 1;
    v->counter = 7000u + (uint64_t)frames;
    v->time_us = 5000000 + frames * FRAME_US;
    v->asked_ms = 5000 + (frames - 1) * FRAME_US / 1000 - (k == 50 ? 800 : 0);
    v->ended_ms = 5000 + frames * FRAME_US / 1000 + 1;
}

// The same waits with a counter that never moves: the display numbers no frames.
void still_counter(int k, display_vblank_t *v)
{
    stalled_tool(k, v);
    v->counter = 7000u;
}

struct refresh_text_case {
    const char *name;
    void (*frame)(int, display_vblank_t *);
    const char *text;
};

class ProbeRefreshTest : public ProbeTest, public ::testing::WithParamInterface<refresh_text_case> {};

TEST_P(ProbeRefreshTest, TextIsTheDisplaysRate)
{
    const refresh_text_case &c = GetParam();
    // The host timed the waits at 2450 ticks: 40.8 Hz by its clock alone.
    set_clock({5000, 7450, 8000, 9000});
    fake_display_with_vblank();
    fake_display.frame = c.frame;

    probe_run_t r = run(640, 480, 32, 0, 0, nullptr);

    EXPECT_NE(r.log.find(std::string("\n") + c.text + "\n"), std::string::npos) << r.log;
    EXPECT_TRUE(glyph_at(20, 128, c.text[0]));
    EXPECT_TRUE(glyph_at(20 + 8 * 13, 128, c.text[13]));
}

const refresh_text_case refresh_text_cases[] = {
    {"StalledTool", stalled_tool, "Measured refresh rate = 60.0 Hz"},
    {"StillCounter", still_counter, "Refresh rate measure error, zero time difference"},
};

INSTANTIATE_TEST_SUITE_P(Counter, ProbeRefreshTest, ::testing::ValuesIn(refresh_text_cases),
                         [](const ::testing::TestParamInfo<refresh_text_case> &i) { return std::string(i.param.name); });

} // namespace
