// Mode setting over the SDL double: surface flags, result codes and the granted mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfg_dir_fixture.h"
#include "fake_sdl.h"
#include "vesa.h"

namespace {

class DriverSetMode : public CfgDirTest {
protected:
    void SetUp() override
    {
        CfgDirTest::SetUp();
        request(640, 480, 16, 0);
    }

    static void request(uint16_t w, uint16_t h, uint16_t bpp, uint8_t lfb)
    {
        vesa_mode_state.width = w;
        vesa_mode_state.height = h;
        vesa_mode_state.bpp = bpp;
        vesa_mode_state.use_lfb = lfb;
    }
};

TEST_F(DriverSetMode, SurfaceFlags)
{
    const struct {
        uint16_t bpp;
        uint8_t use_lfb, use_vsync;
        uint32_t flags;
    } cases[] = {
        {16, 0, 0, 0x40000005u}, // window, no vsync: asynchronous blits
        {16, 1, 0, 0xC0000005u},
        {8, 0, 1, 0x60000001u},
        {8, 1, 1, 0xE0000001u},
        {8, 0, 0, 0x60000005u},
        {9, 0, 1, 0x40000001u}, // above 8 bits no hardware palette
        {32, 1, 7, 0xC0000001u},
        {16, 2, 0, 0x40000005u}, // only exactly 1 asks for full screen
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bpp, lfb " << int(c.use_lfb) << ", vsync "
                                        << int(c.use_vsync));
        request(640, 480, c.bpp, c.use_lfb);
        vesa_mode_state.use_vsync = c.use_vsync;
        EXPECT_EQ(VESA_MODE_SET, vesa_set_mode(cfg.c_str()));
        EXPECT_EQ(c.flags, fake_sdl.last_flags);
    }
}

TEST_F(DriverSetMode, WithoutFileUsesRequestAndNeverSetsWriteCombining)
{
    static uint8_t stale_pixels[4];
    request(800, 600, 24, 1);
    vesa_mode_state.use_mtrr_wc = 1;
    vesa_mode_state.crtc_allowed = 1;
    vesa_mode_state.frame_buffer = stale_pixels;
    vesa_bank_info = {0xC0001234u, 64, 5, 4096, 0x28, 0xE0000000u};

    EXPECT_EQ(VESA_MODE_SET, vesa_set_mode(cfg.c_str()));
    EXPECT_EQ(800, fake_sdl.last_w);
    EXPECT_EQ(600, fake_sdl.last_h);
    EXPECT_EQ(24, fake_sdl.last_bpp);
    EXPECT_EQ(0, vesa_mode_state.use_mtrr_wc);
    EXPECT_EQ(0, vesa_mode_state.crtc_allowed);
    const vesa_bank_info_t zero = {};
    EXPECT_EQ(0, memcmp(&zero, &vesa_bank_info, sizeof zero));
    // The driver is started afresh by every mode set.
    EXPECT_EQ(20, vesa_adapter_info.version);
}

TEST_F(DriverSetMode, NullPathIsNoFile)
{
    EXPECT_EQ(VESA_MODE_SET, vesa_set_mode(nullptr));
    EXPECT_EQ(1, fake_sdl.set_mode_calls);
}

TEST_F(DriverSetMode, FailureCodes)
{
    const struct {
        const char *name;
        int init_result, init_fail_from, was_init_off, refuse_mode;
        int code;
        const char *console;
        int set_mode_calls;
        uint16_t width; // the file's override survives a failed mode set, unless it was never read
    } cases[] = {
        {"driver start fails", -1, 0, 0, 0, VESA_ERR_DRIVER_INIT, "ERROR: cannot initialize SDL: fake error\n",
         0, 640},
        {"video stopped, restart fails", 0, 2, 1, 0, VESA_ERR_SDL_INIT, "Unable to init SDL: fake error\n", 0,
         800},
        {"video stopped, restart works", 0, 0, 1, 0, VESA_MODE_SET_CFG, "", 1, 800},
        {"mode refused", 0, 0, 0, 1, VESA_ERR_MODE_REFUSED, "", 1, 800},
    };
    static uint8_t stale_pixels[4];
    write_cfg("[800 600]\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_sdl_reset();
        request(640, 480, 16, 0);
        vesa_mode_state.frame_buffer = stale_pixels;
        fake_sdl.init_result = c.init_result;
        fake_sdl.init_fail_from = c.init_fail_from;
        fake_sdl.was_init_off = c.was_init_off;
        fake_sdl.refuse_mode = c.refuse_mode;

        testing::internal::CaptureStdout();
        EXPECT_EQ(c.code, vesa_set_mode(cfg.c_str()));
        EXPECT_EQ(c.console, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.set_mode_calls, fake_sdl.set_mode_calls);
        EXPECT_EQ(c.width, vesa_mode_state.width);
        if (c.code > VESA_MODE_SET) {
            EXPECT_EQ(nullptr, vesa_mode_state.frame_buffer);
        }
        if (c.code == VESA_ERR_MODE_REFUSED) {
            EXPECT_EQ(nullptr, vesa_mode_state.screen);
        }
    }
}

// Larger surfaces than SDL can size in an int never reach it; the rest do, up to the limit.
TEST_F(DriverSetMode, SurfacesSdlCannotSizeAreRefusedBeforeSdl)
{
    const struct {
        uint16_t w, h, bpp;
        int reaches_sdl;
    } cases[] = {
        {65535, 32769, 16, 0}, {65535, 65535, 32, 0}, {65535, 65535, 0, 0}, {65535, 32768, 8, 1},
        {46340, 46340, 8, 1},  {32768, 16384, 32, 0}, {32767, 16384, 32, 1}, {65535, 480, 16, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bpp);
        fake_sdl_reset();
        request(c.w, c.h, c.bpp, 0);
        fake_sdl.refuse_mode = 1;
        EXPECT_EQ(VESA_ERR_MODE_REFUSED, vesa_set_mode(nullptr));
        EXPECT_EQ(c.reaches_sdl, fake_sdl.set_mode_calls);
        EXPECT_EQ(nullptr, vesa_mode_state.screen);
        EXPECT_EQ(nullptr, vesa_mode_state.frame_buffer);
    }
}

// SDL's dummy driver sizes its buffer with bpp / 8 bytes a pixel while SDL uses (bpp + 7) / 8: on it,
// a depth that is no multiple of 8 never reaches SDL. Other drivers size their own surfaces.
TEST_F(DriverSetMode, DepthsTheDummyDriverCannotHoldAreRefusedBeforeSdl)
{
    const struct {
        const char *driver;
        uint16_t bpp;
        int reaches_sdl;
    } cases[] = {
        {"dummy", 15, 0}, {"dummy", 12, 0}, {"dummy", 31, 0}, {"dummy", 7, 0},  {"dummy", 1, 0},
        {"dummy", 33, 0}, {"dummy", 8, 1},  {"dummy", 16, 1}, {"dummy", 24, 1}, {"dummy", 32, 1},
        {"dummy", 0, 1},  {"dummy", 40, 1}, {"x11", 15, 1},   {"x11", 12, 1},   {"fake", 15, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.driver << " " << c.bpp);
        fake_sdl_reset();
        fake_sdl.driver_name = c.driver;
        request(100, 100, c.bpp, 0);
        const int result = vesa_set_mode(nullptr);
        EXPECT_EQ(c.reaches_sdl, fake_sdl.set_mode_calls);
        if (!c.reaches_sdl) {
            EXPECT_EQ(VESA_ERR_MODE_REFUSED, result);
            EXPECT_EQ(nullptr, vesa_mode_state.screen);
            EXPECT_EQ(nullptr, vesa_mode_state.frame_buffer);
            EXPECT_EQ(c.bpp, vesa_mode_state.bpp);
        }
    }
}

// The depth a crtc.cfg sets is refused the same way, after the file has had its say.
TEST_F(DriverSetMode, DepthFromTheFileIsRefusedOnTheDummyDriver)
{
    write_cfg("[100 100]\n-\n-\n-\n-\nbpp = 15\n");
    fake_sdl.driver_name = "dummy";
    EXPECT_EQ(VESA_ERR_MODE_REFUSED, vesa_set_mode(cfg.c_str()));
    EXPECT_EQ(0, fake_sdl.set_mode_calls);
    EXPECT_EQ(100, vesa_mode_state.width);
    EXPECT_EQ(15, vesa_mode_state.bpp);
}

TEST_F(DriverSetMode, DescribesTheGrantedMode)
{
    const struct {
        uint16_t w, h, bpp;
        uint8_t lfb;
        int grant_fullscreen, grant_bpp, pitch;
        uint8_t use_lfb;
        uint16_t bpp_granted, bytes_per_pixel, bytes_per_line;
        uint32_t fb_size;
        float aspect;
    } cases[] = {
        {640, 480, 16, 1, -1, 0, 0, 1, 16, 2, 1280, 614400, 1.0f},
        {640, 480, 16, 1, 0, 0, 0, 0, 16, 2, 1280, 614400, 1.0f}, // full screen asked, window granted
        {640, 480, 16, 0, 1, 0, 0, 1, 16, 2, 1280, 614400, 1.0f},
        {1280, 1024, 32, 0, -1, 0, 0, 0, 32, 4, 5120, 5242880, 0.9375f},
        {641, 480, 16, 0, -1, 0, 0, 0, 16, 2, 1284, 615360, 1.0015625f}, // padded rows
        {641, 480, 24, 0, -1, 0, 0, 0, 24, 3, 1924, 923040, 1.0015625f},
        {640, 480, 16, 0, -1, 32, 0, 0, 32, 4, 2560, 1228800, 1.0f},
        {640, 480, 15, 0, -1, 0, 640, 0, 15, 2, 640, 614400, 1.0f}, // pitch below width x bytes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bpp << " lfb " << int(c.lfb));
        fake_sdl_reset();
        fake_sdl.grant_fullscreen = c.grant_fullscreen;
        fake_sdl.grant_bpp = c.grant_bpp;
        fake_sdl.pitch_override = c.pitch;
        request(c.w, c.h, c.bpp, c.lfb);
        vesa_mode_state.mode_number = 0x13;

        ASSERT_EQ(VESA_MODE_SET, vesa_set_mode(cfg.c_str()));
        EXPECT_EQ(&fake_sdl.surface, vesa_mode_state.screen);
        EXPECT_EQ(fake_sdl_pixels, vesa_mode_state.frame_buffer);
        EXPECT_EQ(c.w, vesa_mode_state.width);
        EXPECT_EQ(c.h, vesa_mode_state.height);
        EXPECT_EQ(c.use_lfb, vesa_mode_state.use_lfb);
        EXPECT_EQ(c.bpp_granted, vesa_mode_state.bpp);
        EXPECT_EQ(c.bytes_per_pixel, vesa_mode_state.bytes_per_pixel);
        EXPECT_EQ(c.bytes_per_line, vesa_mode_state.bytes_per_line);
        EXPECT_EQ(c.fb_size, vesa_mode_state.fb_size);
        EXPECT_FLOAT_EQ(c.aspect, vesa_mode_state.aspect);
        EXPECT_EQ(0, vesa_mode_state.mode_number);
    }
}

// Requests that large never reach SDL, but SDL may grant more than was asked (on X11, 0 x 0 is the screen).
TEST_F(DriverSetMode, GrantedSizeWrapsAt32BitsWithoutOverflow)
{
    fake_sdl.grant_w = 65535;
    fake_sdl.grant_h = 65535;
    fake_sdl.pitch_override = 4;
    request(0, 0, 32, 0);
    ASSERT_EQ(VESA_MODE_SET, vesa_set_mode(cfg.c_str()));
    EXPECT_EQ(65535, vesa_mode_state.width);
    EXPECT_EQ(65535, vesa_mode_state.height);
    EXPECT_EQ(4294443012u, vesa_mode_state.fb_size);
    EXPECT_FLOAT_EQ(0.75f, vesa_mode_state.aspect);
}

} // namespace

namespace {

// SDL 1.2 holds a surface's pitch in 16 bits; a row that does not fit comes back with its length cut, and
// the library presents rows it did not allocate. Such a surface is refused; one whose row fits is set.
TEST_F(DriverSetMode, RowLongerThanTheSixteenBitPitchIsRefused)
{
    const struct {
        uint16_t w, bpp;
        int pitch; // 0: width x bytes cut to 16 bits, as the compatibility library gives it
        int code;
    } cases[] = {
        {21845, 24, 0, VESA_MODE_SET},         // 65535 bytes
        {21846, 24, 0, VESA_ERR_MODE_REFUSED}, // 65538: pitch 2
        {65535, 24, 0, VESA_ERR_MODE_REFUSED}, // 196605: pitch 65533
        {16383, 32, 0, VESA_MODE_SET},
        {16384, 32, 0, VESA_ERR_MODE_REFUSED}, // pitch 0
        {65535, 8, 0, VESA_MODE_SET},
        {32768, 16, 0, VESA_ERR_MODE_REFUSED},
        {21846, 24, 4, VESA_ERR_MODE_REFUSED}, // cut, then aligned to 4 as the classic library does
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x 1 at " << c.bpp << " bpp");
        fake_sdl_reset();
        fake_sdl.pitch_16_bits = 1;
        fake_sdl.pitch_override = c.pitch;
        request(c.w, 1, c.bpp, 0);
        EXPECT_EQ(c.code, vesa_set_mode(cfg.c_str()));
        EXPECT_EQ(1, fake_sdl.set_mode_calls);
        if (c.code == VESA_ERR_MODE_REFUSED) {
            EXPECT_EQ(nullptr, vesa_mode_state.screen);
            EXPECT_EQ(nullptr, vesa_mode_state.frame_buffer);
        } else {
            EXPECT_EQ((uint32_t)c.w * ((c.bpp + 7u) / 8u), vesa_mode_state.bytes_per_line);
        }
    }
}

// The request takes the file's overrides; the mode state changes only with a mode SDL granted.
TEST_F(DriverSetMode, RequestApartFromTheGrant)
{
    write_cfg("[800 600]\nx\nx\nx\nx\nbpp = 32\nuse_lfb = 1\nuse_mtrr_wc = 1\nuse_vsync = 1\n");
    const vesa_mode_state_t before = vesa_mode_state;

    vesa_mode_request_t refused = {640, 480, 16, 0, 0, 1};
    fake_sdl.refuse_mode = 1;
    EXPECT_EQ(VESA_ERR_MODE_REFUSED, vesa_set_requested_mode(&refused, cfg.c_str()));
    EXPECT_EQ(800, refused.width);
    EXPECT_EQ(600, refused.height);
    EXPECT_EQ(32, refused.bpp);
    EXPECT_EQ(1, refused.use_lfb);
    EXPECT_EQ(1, refused.use_vsync);
    EXPECT_EQ(0, refused.use_mtrr_wc) << "write-combining is never asked of SDL";
    EXPECT_EQ(before.width, vesa_mode_state.width);
    EXPECT_EQ(before.height, vesa_mode_state.height);
    EXPECT_EQ(before.bpp, vesa_mode_state.bpp);

    fake_sdl.refuse_mode = 0;
    fake_sdl.grant_fullscreen = 0;
    fake_sdl.grant_bpp = 16;
    vesa_mode_request_t granted = {640, 480, 16, 0, 0, 0};
    EXPECT_EQ(VESA_MODE_SET_CFG, vesa_set_requested_mode(&granted, cfg.c_str()));
    EXPECT_EQ(32, granted.bpp) << "the request keeps what was asked";
    EXPECT_EQ(1, granted.use_lfb);
    EXPECT_EQ(800, vesa_mode_state.width);
    EXPECT_EQ(16, vesa_mode_state.bpp);
    EXPECT_EQ(0, vesa_mode_state.use_lfb);
    EXPECT_EQ(1, vesa_mode_state.use_vsync);
    EXPECT_EQ(SDL_HWSURFACE | SDL_DOUBLEBUF | SDL_FULLSCREEN, fake_sdl.last_flags);
}

} // namespace
