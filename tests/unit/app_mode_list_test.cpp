// The mode list lines of the log header.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "talvorin.h"
#include "vesa.h"

namespace {

// Returns what talvorin_log_mode_list writes for the list, caught in a memory stream instead of a
// file.
std::string list_text(const vesa_mode_entry *list, uint16_t count)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    talvorin_log_mode_list(f, list, count);
    // Closing flushes the stream and settles buf and size; neither may be relied on before that.
    fclose(f);
    std::string text(buf, size);
    // The buffer of open_memstream belongs to the caller, and text already holds a copy.
    free(buf);
    return text;
}

TEST(ModeList, IndexBlankSupportSuffixAndNumberWidth)
{
    // Mode numbers have at least three hex digits: 0x0D prints as 00Dh, 0x4117 in full. The twelve
    // rows also reach the two-digit indexes 10 and 11.
    static const struct {
        vesa_mode_entry entry;
        const char *line; // without the index and its leading blank
    } rows[] = {
        {{0x13, 320, 200, 8}, "013h - 320x200/8\n"},
        {{0x101, 640, 480, 8}, "101h - 640x480/8\n"},
        {{0x100, 319, 200, 8}, "100h - 319x200/8 (unsupported by Quelmar)\n"},
        {{0x0D, 320, 200, 7}, "00Dh - 320x200/7 (unsupported by Quelmar)\n"},
        {{0x0, 0, 0, 0}, "000h - 0x0/0 (unsupported by Quelmar)\n"},
        {{0x4117, 1024, 768, 16}, "4117h - 1024x768/16\n"},
        {{0xFFFF, 65535, 65535, 65535}, "FFFFh - 65535x65535/65535\n"},
        {{0x112, 640, 480, 24}, "112h - 640x480/24\n"},
        {{0x11B, 1280, 1024, 32}, "11Bh - 1280x1024/32\n"},
        {{0x6A, 800, 600, 4}, "06Ah - 800x600/4 (unsupported by Quelmar)\n"},
        {{0x105, 1024, 768, 8}, "105h - 1024x768/8\n"},
        {{0x10E, 320, 200, 16}, "10Eh - 320x200/16\n"},
    };
    const uint16_t n = sizeof rows / sizeof rows[0];
    vesa_mode_entry list[n];
    std::string expected;
    for (uint16_t i = 0; i < n; i++) {
        list[i] = rows[i].entry;
        // Up to index 9 a blank keeps the numbers aligned with the two-digit ones.
        expected += (i <= 9 ? " #" : "#") + std::to_string(i) + " = " + rows[i].line;
    }
    EXPECT_EQ(expected, list_text(list, n));
}

TEST(ModeList, NoEntriesNoLines)
{
    // With a count of 0 the list pointer must not be read, so null is allowed.
    EXPECT_EQ("", list_text(nullptr, 0));
}

} // namespace
