// The probe's console text, log lines, result codes and call order.
#include "probe_fixture.h"

#include <string>

// Drives whole probe runs through the fixture and compares what comes out: console and log text,
// result codes, arguments reaching SDL, and the order of calls recorded by the doubles. Tests set
// up the doubles first, call run(), then inspect the doubles' counters and the global mode state.
// adapter_text() builds the console lines shared by successful runs; it reads the product name
// from vesa_adapter_info when called, so the tests use it after run(). Tests that loop over
// several cases reset the driver themselves, since SetUp() runs just once per test.
static std::string adapter_text(const char *mode_line)
{
    return std::string(mode_line) + "SDL VBE 2.0 wrapper [0 kB]\nSimple DirectMedia Layer 1.2.15\n" +
           vesa_adapter_info.product_name + "\nfake\nOEM software revision 1.0\nVBE/AF version 0.0\n";
}

// Joins n copies of a trace token, so a loop of 100 calls can be written as one term of the
// expected trace.
static std::string repeat(const char *token, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += token;
    return s;
}

TEST_F(ProbeTest, DefaultModeConsoleLogAndResult)
{
    probe_run_t r = run(640, 480, 16, 0, 0, path("crtc.cfg").c_str());

    // Nothing was written to the test directory, so the named configuration file does not exist; a
    // run with a readable one returns 0.
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.console, adapter_text("Probing SDL videomode 640x480/16, Windowed\n") +
                             "(0 VESA videomodes available)\n\npress any key to continue...\n");
    // 640 * 480 * 2 bytes give the 614400. A windowed mode logs the bank lines where a linear one
    // logs its selector and address.
    EXPECT_EQ(r.log, "VideoModeNumber = 0h\n614400 B allocated for FrameBuffer\n"
                     "WinFuncPtr = 0000:0000h\nWinGranularity = 0 kB\nNumBanks = 0\nLastSize = 0 B\n"
                     "Refresh rate measure error, zero time difference\n"
                     "FPS measure error, zero time difference\n");
    // One key wait precedes setting the mode, the other ends the run.
    EXPECT_EQ(fake_platform.getch_calls, 2);
}

TEST_F(ProbeTest, FullScreenGetsTheLinearFrameBufferLinesAndWriteCombiningLine)
{
    probe_run_t r = run(800, 600, 32, 1, 1, nullptr);

    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.console, adapter_text("Probing SDL videomode 800x600/32, FullScreen\n") +
                             "MTRR Write-Combining set allowed\n"
                             "(0 VESA videomodes available)\n\npress any key to continue...\n");
    EXPECT_EQ(r.log, "VideoModeNumber = 0h\n1920000 B allocated for FrameBuffer\n"
                     "LFB Selector = 0h\nLFB PhysBasePtr = 0h\n"
                     "Refresh rate measure error, zero time difference\n"
                     "FPS measure error, zero time difference\n");
    // The request adds its line to the console, yet neither hook is called.
    EXPECT_EQ(fake_hooks.set_mtrr_calls, 0);
    EXPECT_EQ(fake_hooks.reset_mtrr_calls, 0);
}

TEST_F(ProbeTest, KindTwoPrintsWindowed)
{
    probe_run_t r = run(640, 480, 16, 2, 0, nullptr);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(r.console.rfind("Probing SDL videomode 640x480/16, Windowed\n", 0), 0u) << r.console;
}

TEST_F(ProbeTest, RequestIsCutToTheFieldWidths)
{
    // Each argument has low bits that differ from its full value: 65536 + 640 keeps 640 in 16
    // bits, and 256 keeps 0 in 8 bits. The linear frame buffer request therefore ends up as 0,
    // which is why no full-screen flag is expected.
    run(65536 + 640, 65536 + 480, 65536 + 16, 256, 256, nullptr);
    EXPECT_EQ(fake_sdl.last_w, 640);
    EXPECT_EQ(fake_sdl.last_h, 480);
    EXPECT_EQ(fake_sdl.last_bpp, 16);
    EXPECT_EQ(fake_sdl.last_flags & SDL_FULLSCREEN, 0u);
}

TEST_F(ProbeTest, CallOrderKeepsTheTimedLoopsBare)
{
    // A display server with a vertical-blank clock: 100 waits, and the frames drawn before the clock
    // is read; without one the first wait finds nothing to wait for and the rest return at once.
    const struct {
        const char *name;
        bool server;
        int vblanks;
        const char *finish;
    } cases[] = {
        {"X11 with a vertical-blank clock", true, 100, "round_trip;"},
        {"no display server", false, 1, "round_trip;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_reset_driver();
        fake_platform_reset();
        fake_hooks_reset();
        if (c.server)
            fake_display_with_vblank();
        else
            fake_display_reset();
        // Clearing the trace last keeps the set-up calls out of it, so the comparison starts with
        // the run's own first call.
        fake_trace_reset();
        // An 8-bit mode is used so that the palette change appears in the sequence.
        run(320, 200, 8, 0, 0, nullptr);

        // Drawing only while the surface is locked, never across a flip or the palette change.
        const std::string locked = "SDL_LockSurface;SDL_UnlockSurface;";
        // The first lock pair covers the clear before the palette is loaded, the second the
        // picture. Two clock readings then enclose nothing but vertical-blank waits. A third lock
        // pair and a flip follow, and the last two readings enclose 100 flips and the closing
        // round trip. A lock, drawing or text call between a pair of readings would be counted as
        // refresh or frame time.
        std::string expected = "SDL_Init;getch;SDL_Init;SDL_SetVideoMode;display_attach;" + locked + "SDL_SetColors;" +
                               locked + "SDL_Flip;clock;" + repeat("vblank;", c.vblanks) + "clock;" + locked +
                               "SDL_Flip;clock;" + repeat("SDL_Flip;", 100) + c.finish +
                               "clock;text_hook;text_hook;getch_or;SDL_Quit;";
        EXPECT_EQ(std::string(fake_trace), expected);
        EXPECT_EQ(fake_sdl.colors_count, 256);
        // Red and blue of this entry differ, so exchanged channels would be noticed.
        EXPECT_EQ(fake_sdl.colors[0x49].r, 72);
        EXPECT_EQ(fake_sdl.colors[0x49].b, 84);
    }
}

// The final wait also watches the mode's window: its descriptor, and a key pressed on it.
TEST_F(ProbeTest, FinalKeyMayComeFromTheScreen)
{
    fake_display_with_vblank();
    fake_display.event_fd = 42;
    fake_platform.screen_key_first = 1;
    fake_sdl.pending_events = 3;
    fake_sdl.pending_type = SDL_KEYDOWN;

    probe_run_t r = run(640, 480, 16, 1, 0, nullptr);

    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(fake_platform.getch_or_calls, 1);
    // The descriptor set on the display double must arrive at the key wait, or keys pressed in the
    // window would go unseen there.
    EXPECT_EQ(fake_platform.getch_or_fd, 42);
    EXPECT_EQ(fake_sdl.quit_calls, 1) << "the run went on to its end after the screen's key";
    EXPECT_EQ(fake_display.attached, 0) << "SDL stopped with the display still attached";
}

// console_tail is compared with the end of the console only, as the lines before it depend on how
// far the run got; log must match completely.
struct mode_error_case {
    const char *name;
    int refuse_mode;
    int init_result;
    int result;
    const char *console_tail;
    const char *log;
    int getch_calls;
};

class ProbeErrorTest : public ProbeTest, public ::testing::WithParamInterface<mode_error_case> {};

TEST_P(ProbeErrorTest, ReportsAndReturnsTheCode)
{
    const mode_error_case &c = GetParam();
    fake_sdl.refuse_mode = c.refuse_mode;
    fake_sdl.init_result = c.init_result;
    vesa_mode_state.width = 123;

    probe_run_t r = run(640, 480, 16, 0, 0, nullptr);

    EXPECT_EQ(r.result, c.result);
    // Without this check a shorter console would make the subtraction below wrap round and
    // substr() throw.
    ASSERT_GE(r.console.size(), strlen(c.console_tail));
    EXPECT_EQ(r.console.substr(r.console.size() - strlen(c.console_tail)), c.console_tail);
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(fake_platform.getch_calls, c.getch_calls);
    EXPECT_EQ(fake_sdl.quit_calls, 0) << "the exit handler, not the probe, stops SDL on these paths";
}

// A refused mode comes after the first key wait, so one wait is counted and the error goes to
// console and log. A driver that cannot start fails before that wait: no key is read and the log
// stays empty.
static const mode_error_case mode_errors[] = {
    {"Refused", 1, 0, 4,
     "press any key to continue...\n\nERROR: vesa_set_mode() failed, code: 4\nSDL cannot set required videomode\n",
     "ERROR: vesa_set_mode() failed, code: 4\n\n", 1},
    {"NoDriver", 0, -1, 5,
     "ERROR: cannot initialize SDL: fake error\n"
     "ERROR: vesa_probe_mode(), VESA compatible display adapter not found!\n",
     "", 0},
};

INSTANTIATE_TEST_SUITE_P(Codes, ProbeErrorTest, ::testing::ValuesIn(mode_errors),
                         [](const ::testing::TestParamInfo<mode_error_case> &i) { return std::string(i.param.name); });

TEST_F(ProbeTest, FailedDriverStartLeavesTheModeStateAlone)
{
    fake_sdl.init_result = -1;
    // 123 and 7 cannot result from the 640x480/16 request, so any early store into the state shows
    // up. The run also asks for a linear frame buffer, while use_lfb must still be 0.
    vesa_mode_state.width = 123;
    vesa_mode_state.bpp = 7;
    run(640, 480, 16, 1, 1, nullptr);
    EXPECT_EQ(vesa_mode_state.width, 123);
    EXPECT_EQ(vesa_mode_state.bpp, 7);
    EXPECT_EQ(vesa_mode_state.use_lfb, 0);
}

TEST_F(ProbeTest, FontRecordIsTheSameAfterTheProbe)
{
    // Reports are drawn with 8 x 16 glyphs, so a 5 x 7 record with patterned glyph bytes reveals a
    // probe that leaves its own font loaded.
    vesa_font.char_width = 5;
    vesa_font.char_height = 7;
    vesa_font.last_char = 99;
    for (int i = 0; i < VESA_FONT_GLYPH_BYTES; i++)
        vesa_font.glyphs[i] = (uint8_t)(i * 7 + 3);
    // Static storage keeps the copy of the whole record off the stack.
    static vesa_font_t before;
    memcpy(&before, &vesa_font, sizeof before);

    run(640, 480, 32, 0, 0, nullptr);

    EXPECT_EQ(memcmp(&before, &vesa_font, sizeof before), 0);
}

// The clear and the picture stay inside the rows SDL handed out, also with a pitch below width x bytes.
TEST_F(ProbeTest, NarrowPitchIsNeverOverrun)
{
    // A 15-bit pixel takes 2 bytes, so 640 columns need 1280 bytes and this pitch holds only the
    // first 320.
    fake_sdl.pitch_override = 640;
    run(640, 480, 15, 0, 0, nullptr);

    const size_t held = (size_t)640 * 480;
    EXPECT_EQ(vesa_mode_state.bytes_per_line, 640);
    // Row 1 has blue 478 * 256 / 480 = 254, which is 31 (0x1F) in five bits; green is still 0
    // there, so the low byte is blue alone.
    EXPECT_EQ(fake_sdl_pixels[640 + 2], 0x1F) << "pixel (1, 1) is blue, one row of 640 bytes down";
    // The scan runs from byte 307200 to 614400, the end of a surface with full rows, where writes
    // that ignored the pitch would land.
    for (size_t i = held; i < (size_t)640 * 480 * 2; i++)
        ASSERT_EQ(fake_sdl_pixels[i], 0xA5) << "byte " << i << " lies beyond the surface";
}

// locks says whether a lock is attempted, not whether it succeeds: it is true for the failing lock
// too. loses_pixels is the case where the lock itself succeeds but the surface then offers no
// pixels.
struct lock_case {
    const char *name;
    int no_lock, lock_result, loses_pixels;
    int bpp, height;
    bool locks, drawn;
};

// A surface SDL says must be locked is drawn into only between locks; one that needs none is never
// locked; while a lock fails nothing is drawn, and the report is still complete.
class ProbeLockTest : public ProbeTest, public ::testing::WithParamInterface<lock_case> {};

TEST_P(ProbeLockTest, DrawsOnlyIntoALockedSurface)
{
    const lock_case &c = GetParam();
    fake_sdl.no_lock = c.no_lock;
    fake_sdl.lock_result = c.lock_result;
    fake_sdl.lock_loses_pixels = c.loses_pixels;
    // Tracking is limited to surfaces that need a lock, because on the others writing without one
    // is correct.
    fake_sdl.track_locking = !c.no_lock;

    probe_run_t r = run(320, c.height, c.bpp, 0, 0, nullptr);

    EXPECT_EQ(r.result, 1);
    // The last bank line directly followed by the refresh line shows that the report went on
    // although nothing could be drawn.
    EXPECT_NE(r.log.find("LastSize = 0 B\nRefresh rate measure error, zero time difference\n"), std::string::npos)
        << r.log;
    EXPECT_EQ(fake_sdl.lock_calls > 0, c.locks);
    // A failed lock must not be undone, while one that succeeded without giving pixels must be.
    EXPECT_EQ(fake_sdl.unlock_calls, c.lock_result < 0 ? 0 : fake_sdl.lock_calls) << "every lock undone";
    EXPECT_EQ(fake_sdl.lock_depth, 0);
    if (!c.no_lock) {
        EXPECT_EQ(fake_sdl.unlocked_writes, 0) << "pixels changed while the surface was unlocked";
    }
    const size_t size = (size_t)fake_sdl.surface.pitch * (size_t)c.height;
    size_t untouched = 0;
    for (size_t i = 0; i < size; i++)
        untouched += fake_sdl_pixels[i] == 0xA5;
    // A single changed byte counts as drawn, so with a failing lock even the initial clear has to
    // be skipped.
    EXPECT_EQ(untouched == size, !c.drawn) << untouched << " of " << size << " bytes as SDL left them";
}

// The 8-bit entry adds the palette change, which happens between two locked stretches of drawing.
static const lock_case lock_cases[] = {
    {"MustLock32", 0, 0, 0, 32, 240, true, true},
    {"MustLock8", 0, 0, 0, 8, 200, true, true},
    {"NoLock16", 1, 0, 0, 16, 240, false, true},
    {"LockFails", 0, -1, 0, 32, 240, true, false},
    {"LockWithoutPixels", 0, 0, 1, 32, 240, true, false},
};

INSTANTIATE_TEST_SUITE_P(Surfaces, ProbeLockTest, ::testing::ValuesIn(lock_cases),
                         [](const ::testing::TestParamInfo<lock_case> &i) { return std::string(i.param.name); });

// A library may repaint the screen from the frame buffer when the palette changes: it must be cleared by then.
TEST_F(ProbeTest, PaletteIsLoadedIntoAClearedFrameBuffer)
{
    for (int no_lock : {0, 1}) {
        SCOPED_TRACE(no_lock ? "surface without lock" : "surface that must be locked");
        // The counters would otherwise add up over the two passes, and the expected single palette
        // load would fail on the second.
        test_reset_driver();
        fake_sdl.no_lock = no_lock;
        run(320, 200, 8, 0, 0, nullptr);
        EXPECT_EQ(fake_sdl.set_colors_calls, 1);
        EXPECT_EQ(fake_sdl.colors_uncleared, 0);
    }
}
