// Driver start-up and shutdown over the SDL double.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_sdl.h"
#include "test_records.h"
#include "vesa.h"

namespace {

// TotalMemory as a VBE reader takes it: little-endian bytes 18 and 19.
unsigned vbe_total_memory()
{
    // 128 units are stored as 0x80 then 0x00; reading single bytes keeps the check independent of
    // the host's byte order.
    return vesa_vbe_byte(18) | (vesa_vbe_byte(19) << 8);
}

class DriverInit : public testing::Test {
protected:
    void SetUp() override
    {
        test_reset_driver();
    }
};

TEST_F(DriverInit, FillsAdapterRecordsFromSdl)
{
    static vesa_mode_entry stale_mode;
    fake_sdl.video_mem_kb = 8192;
    fake_sdl.driver_name = "x11";
    // Both records are filled with ones first, so a zero found later was written by vesa_init and
    // is not left over.
    memset(&vesa_vbe_info, 0xFF, sizeof vesa_vbe_info);
    memset(&vesa_adapter_info, 0xFF, sizeof vesa_adapter_info);
    // A list pointer from earlier use must be dropped, together with its count. It points to a
    // static object, so it is a valid address until then.
    vesa_adapter_info.mode_list = &stale_mode;

    testing::internal::CaptureStdout();
    ASSERT_EQ(0, vesa_init());
    // Success is silent; only the failure path prints to stdout.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    EXPECT_EQ(20, vesa_adapter_info.version);
    EXPECT_STREQ("wrapper", vesa_adapter_info.oem_string);
    EXPECT_STREQ("Simple DirectMedia Layer 1.2.15", vesa_adapter_info.vendor_name);
    EXPECT_STREQ("http://www.libsdl.org", vesa_adapter_info.product_name);
    EXPECT_STREQ("x11", vesa_adapter_info.product_revision);
    EXPECT_STREQ("SDL", vesa_adapter_info.signature);
    EXPECT_EQ(8192u, vesa_adapter_info.total_memory_kb);
    EXPECT_EQ(0, vesa_adapter_info.mode_count);
    EXPECT_EQ(nullptr, vesa_adapter_info.mode_list);

    // The four signature bytes have no terminator and end in a blank, hence memcmp and not a
    // string compare.
    EXPECT_EQ(0, memcmp(vesa_vbe_info.VbeSignature, "SDL ", 4));
    EXPECT_EQ(2u, vesa_vbe_byte(VBE_VERSION_MAJOR));
    EXPECT_EQ(0u, vesa_vbe_byte(VBE_VERSION_MINOR));
    EXPECT_EQ(1u, vesa_vbe_byte(VBE_OEM_REV_MAJOR));
    EXPECT_EQ(0u, vesa_vbe_byte(VBE_OEM_REV_MINOR));
    EXPECT_EQ(0u, vesa_vbe_byte(VBE_AF_VERSION_MAJOR));
    EXPECT_EQ(0u, vesa_vbe_byte(VBE_AF_VERSION_MINOR));
    // The block counts memory in units of 64 KB: 8192 / 64 = 128.
    EXPECT_EQ(128u, vbe_total_memory());
    // Every other byte of the block, pointers included, is cleared.
    for (size_t i = 0; i < sizeof vesa_vbe_info; i++) {
        // These are the bytes with a value of their own: signature and version in 0 to 5, the
        // memory size in 18 and 19, the OEM revision in 20 and 21.
        if (i < 6 || i == 18 || i == 19 || i == 20 || i == 21)
            continue;
        EXPECT_EQ(0u, vesa_vbe_byte(i)) << "byte " << i;
    }
}

TEST_F(DriverInit, FailingSdlLeavesRecordsAndSaysWhy)
{
    fake_sdl.video_mem_kb = 4096;
    // A good start fills the records with known values first; the failing one must then leave
    // every byte of them alone.
    ASSERT_EQ(0, vesa_init());
    VbeInfoBlock vbe_before = vesa_vbe_info;
    vesa_adapter_info_t adapter_before = vesa_adapter_info;

    fake_sdl.init_result = -1;
    fake_sdl.error = "No available video device";
    // Memory size and driver name change together with the failure, so records filled in before
    // the result of SDL's start is checked would differ from the copies.
    fake_sdl.video_mem_kb = 1;
    fake_sdl.driver_name = "other";
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, vesa_init());
    EXPECT_EQ("ERROR: cannot initialize SDL: No available video device\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, memcmp(&vbe_before, &vesa_vbe_info, sizeof vbe_before));
    EXPECT_EQ(0, memcmp(&adapter_before, &vesa_adapter_info, sizeof adapter_before));
}

TEST_F(DriverInit, DriverNameIsCutTo79Characters)
{
    // The cases keep only the c_str() pointers, so both strings must outlive the loop.
    const std::string hundred(100, 'n');
    const std::string seventy_nine(79, 'm');
    const struct {
        const char *name;
        std::string expected;
    } cases[] = {
        {hundred.c_str(), hundred.substr(0, 79)},
        {seventy_nine.c_str(), seventy_nine},
        {nullptr, ""}, // SDL knows no driver
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.size());
        // The old content has no terminator. A name of 79 characters must bring its own in the
        // last byte, and a missing driver must give an empty string and not the old x's.
        memset(vesa_adapter_info.product_revision, 'x', sizeof vesa_adapter_info.product_revision);
        fake_sdl.driver_name = c.name;
        ASSERT_EQ(0, vesa_init());
        // SDL is told the full size of the field, terminator included, which leaves 79 characters
        // for the name.
        EXPECT_EQ(80, fake_sdl.driver_name_maxlen);
        EXPECT_EQ(c.expected, vesa_adapter_info.product_revision);
    }
}

TEST_F(DriverInit, TotalMemoryKeepsLow16BitsOf64kUnits)
{
    // The division by 64 rounds down, so 63 KB gives 0, and then only the low 16 bits are kept.
    // 4194303 KB is the last size that fits, with 65535 units; 0xFFFFFFFF KB is 0x3FFFFFF units
    // and is cut to 0xFFFF.
    const struct {
        uint32_t kb;
        unsigned total_memory;
    } cases[] = {
        {0, 0},
        {63, 0},
        {65536, 1024},
        {4194303, 0xFFFF},
        {4194304, 0}, // 65536 units: the 16-bit field wraps
        {4194304 + 3 * 64, 3},
        {0xFFFFFFFFu, 0xFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kb);
        fake_sdl.video_mem_kb = c.kb;
        ASSERT_EQ(0, vesa_init());
        // The adapter record keeps the full 32-bit size, so a wrapped value in the VBE block loses
        // nothing here.
        EXPECT_EQ(c.kb, vesa_adapter_info.total_memory_kb);
        EXPECT_EQ(c.total_memory, vbe_total_memory());
    }
}

TEST_F(DriverInit, CloseStopsSdlAndClearsBankPointersExceptInMode13h)
{
    const struct {
        uint16_t mode_number;
        bool clears;
    } cases[] = {{0x13, false}, {0, true}, {0x12, true}, {0x113, true}};
    // 0x113 is included because its low byte is 0x13: the whole mode number has to be compared.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode_number);
        // Sets the call counts back, so that exactly one SDL_Quit is expected per case.
        fake_sdl_reset();
        vesa_mode_state.mode_number = c.mode_number;
        vesa_mode_state.screen = &fake_sdl.surface;
        vesa_mode_state.frame_buffer = fake_sdl_pixels;
        vesa_bank_info = {0xC0001234u, 64, 5, 4096, 0x28, 0xE0000000u};

        vesa_close();

        EXPECT_EQ(1, fake_sdl.quit_calls);
        EXPECT_EQ(c.clears ? 0u : 0xC0001234u, vesa_bank_info.win_func_ptr);
        EXPECT_EQ(c.clears ? 0u : 0x28u, vesa_bank_info.lfb_selector);
        EXPECT_EQ(c.clears ? 0u : 0xE0000000u, vesa_bank_info.phys_base_ptr);
        // Granularity, bank count and last size survive in every mode; only the two addresses and
        // the selector are cleared.
        EXPECT_EQ(64, vesa_bank_info.win_granularity);
        EXPECT_EQ(5, vesa_bank_info.num_banks);
        EXPECT_EQ(4096u, vesa_bank_info.last_size);
        // The fields keep pointing where the mode was.
        EXPECT_EQ(&fake_sdl.surface, vesa_mode_state.screen);
        EXPECT_EQ(fake_sdl_pixels, vesa_mode_state.frame_buffer);
    }
}

// The exit registration is once per process, so each case runs in a fresh child process.
struct ExitCase {
    const char *name;
    // Number of starts that fail before SDL begins to succeed; a failed start must not register
    // the exit handler.
    int failing_first_calls;
    int calls;
    const char *stderr_text; // SDL_Quit from the exit handler, once or never
};

// googletest prints parameters through this function; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << c.name;
}

// Inherits the driver reset from DriverInit and adds the parameter.
class DriverExitHandler : public DriverInit, public testing::WithParamInterface<ExitCase> {
};

TEST_P(DriverExitHandler, FirstSuccessfulStartRegistersCloseOnce)
{
    // The threadsafe style runs the test program anew for the child. A plain fork would inherit an
    // exit handler that earlier tests in this process had already registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ExitCase &c = GetParam();
    // The child leaves through exit(), which runs the registered handlers. The matcher compares
    // the whole stderr text, so a second SDL_Quit line fails the test just as a missing one does.
    EXPECT_EXIT(
        {
            fake_sdl.quit_to_stderr = 1;
            fake_sdl.init_failures = c.failing_first_calls;
            for (int i = 0; i < c.calls; i++)
                vesa_init();
            exit(0);
        },
        testing::ExitedWithCode(0), testing::Matcher<const std::string &>(std::string(c.stderr_text)));
}

const ExitCase exit_cases[] = {
    {"ThreeStarts", 0, 3, "SDL_Quit\n"},
    {"FailedThenGood", 1, 2, "SDL_Quit\n"},
    {"FailedOnly", 1, 1, ""},
    {"TwoFailedThenTwoGood", 2, 4, "SDL_Quit\n"},
};

// The names become part of the test names, so they must be unique and may hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Starts, DriverExitHandler, testing::ValuesIn(exit_cases),
                         [](const testing::TestParamInfo<ExitCase> &info) { return info.param.name; });

} // namespace
