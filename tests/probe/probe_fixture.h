// Runs the probe over the SDL, platform and hook doubles and collects console, log and result.
#ifndef TALVORIN_PROBE_FIXTURE_H
#define TALVORIN_PROBE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fake_display.h"
#include "fake_hooks.h"
#include "fake_platform.h"
#include "fake_sdl.h"
#include "fake_trace.h"
#include "test_files.h"
#include "test_records.h"
#include "vesa.h"
#include "vesa_draw.h"
#include "vesa_probe.h"

// Carries one probe run from prepared doubles to collected output. SetUp() resets the doubles and
// makes a fresh directory; a test then adjusts clock, display or configuration file and calls
// run(), which captures standard output and a temporary log around vesa_probe_mode(). The pixel
// helpers read the SDL double's surface, so they are meaningful only after a run in a 32-bit mode.
struct probe_run_t {
    int result;
    std::string console;
    std::string log;
};

class ProbeTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        test_reset_driver();
        fake_platform_reset();
        fake_hooks_reset();
        fake_display_reset();
        // The font record is global and would otherwise carry over from the previous test.
        memset(&vesa_font, 0, sizeof vesa_font);
        dir = test_make_dir(::testing::TempDir(), "probe_test_");
        ASSERT_NE(dir, "");
    }

    void TearDown() override { test_remove_dir(dir, {"crtc.cfg"}); }

    std::string path(const char *name) const
    {
        return dir + "/" + name;
    }

    std::string write_cfg(const char *text) const
    {
        std::string p = path("crtc.cfg");
        // EXPECT rather than ASSERT, because a function returning a value cannot use the fatal
        // form.
        EXPECT_TRUE(test_write_file(p, text)) << p;
        return p;
    }

    void set_clock(std::initializer_list<int64_t> readings)
    {
        int i = 0;
        for (int64_t r : readings)
            fake_platform.clock[i++] = r;
        fake_platform.clock_count = i;
    }

    probe_run_t run(int w, int h, int bpp, int lfb, int mtrr, const char *cfg)
    {
        probe_run_t r;
        FILE *log = tmpfile();
        // Text still buffered from earlier would otherwise end up in the captured console.
        fflush(stdout);
        ::testing::internal::CaptureStdout();
        r.result = vesa_probe_mode(w, h, bpp, lfb, mtrr, cfg, log);
        fflush(stdout);
        r.console = ::testing::internal::GetCapturedStdout();
        // The stream was just written; it must be repositioned before it can be read, and reading
        // has to begin at the first byte.
        rewind(log);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, log)) > 0)
            r.log.append(buf, n);
        fclose(log);
        return r;
    }

    // Colour of a pixel of the double's 32-bit surface.
    static uint32_t pixel32(int x, int y)
    {
        uint32_t v;
        memcpy(&v, fake_sdl_pixels + (size_t)y * fake_sdl.surface.pitch + (size_t)x * 4, 4);
        return v;
    }

    // Every pixel of rows [from, to) of the 8 x 16 cell of ch at (x, y) is white exactly where the glyph has a bit.
    static ::testing::AssertionResult glyph_at(int x, int y, unsigned char ch, int from = 0, int to = 16)
    {
        for (int row = from; row < to; row++)
            for (int col = 0; col < 8; col++) {
                // The highest bit is the leftmost pixel: column 0 shifts by 7, column 7 by 0.
                bool set = (vesa_font_8x16[ch * 16 + row] >> (7 - col)) & 1;
                bool white = pixel32(x + col, y + row) == 0x00FFFFFF;
                // Clear bits are checked too, so a white background fails as surely as a missing
                // stroke.
                if (set != white)
                    return ::testing::AssertionFailure()
                           << "glyph '" << ch << "' at (" << x << ", " << y << "): pixel (" << x + col << ", "
                           << y + row << ") is " << (white ? "white" : "not white");
            }
        return ::testing::AssertionSuccess();
    }
};

#endif
