// crtc.cfg: the line reader and the nine positional lines, as small files in a temporary directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cfg_dir_fixture.h"
#include "fake_sdl.h"
#include "vesa.h"

namespace {

class DriverCfg : public CfgDirTest {
protected:
    // Every line the reader hands back, in order.
    std::vector<std::string> read_all()
    {
        std::vector<std::string> lines;
        FILE *f = fopen(cfg.c_str(), "r");
        // A file that cannot be opened gives the same empty list as a file without lines.
        if (!f)
            return lines;
        char line[VESA_CFG_LINE_SIZE];
        // The reader returns 0 at the end of the file; comments and empty lines are passed over
        // inside it and never end this loop.
        while (vesa_read_cfg_line(line, f))
            lines.push_back(line);
        fclose(f);
        return lines;
    }
};

TEST_F(DriverCfg, LineReader)
{
    const std::string x253(253, 'x');
    const std::string x254(254, 'x');
    const std::string x300(300, 'x');
    // A piece holds at most 254 characters, and each piece is judged as if it were a line. 300
    // characters come back as 254 and 46. In the comment the ';' and 253 x fill the first piece,
    // which is skipped, and the other 47 x are returned as text. With 253 x before a CRLF the
    // piece ends in the CR, which is removed, and the LF left over counts as an empty line.
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"LF and CRLF line ends", "a\nb\r\nc", {"a", "b", "c"}},
        {"comments and empty lines skipped", ";a\n#b\n$c\n\n\r\nd\n", {"d"}},
        {"leading blanks are meaningful", " x\n\t\n", {" x", "\t"}},
        {"a CR inside a line stays", "a\rb\n", {"a\rb"}},
        {"long line comes back in pieces", x300 + "\n", {x254, x300.substr(254)}},
        {"254 characters then CRLF", x254 + "\r\n", {x254}},
        {"piece ends between CR and LF", x253 + "\r\nz\n", {x253, "z"}},
        {"comment's tail is a line of its own", ";" + x300 + "\n", {x300.substr(253)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_cfg(c.text);
        EXPECT_EQ(c.lines, read_all());
    }
}

TEST_F(DriverCfg, EndOfFileLeavesTheBufferAsItWas)
{
    write_cfg("; only a comment\n\n");
    FILE *f = fopen(cfg.c_str(), "r");
    ASSERT_NE(nullptr, f);
    // The marker text shows that a skipped comment never ends up in the caller's buffer: on a
    // return of 0 it still holds what it held before.
    char line[VESA_CFG_LINE_SIZE] = "before";
    EXPECT_EQ(0, vesa_read_cfg_line(line, f));
    EXPECT_STREQ("before", line);
    fclose(f);
}

// A valid file from which most cases are made by changing one line. The lines count by position,
// not by key, so their order is part of the format.
const char full[] = "[800 600]\n"
                    "100 200 300 400 +hsync -x\n"
                    "480 490 500 525 -vsync\n"
                    "31.5\n"
                    "set_crtc = 1\n"
                    "bpp = 32\n"
                    "use_lfb = 1\n"
                    "use_mtrr_wc = 1\n"
                    "use_vsync = 1\n";

// Puts a CR before every LF, so the text passed in must not have CRs at its line ends already.
std::string with_crlf(const std::string &text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '\n')
            out += '\r';
        out += ch;
    }
    return out;
}

// Replaces the first match only, which may be a part of a line or span several. The text sought
// must occur: otherwise find() gives npos and replace() throws std::out_of_range.
std::string replace_line(std::string text, const std::string &from, const std::string &to)
{
    return text.replace(text.find(from), from.size(), to);
}

// One row serves two checks: the state right after vesa_read_cfg, and what reaches SDL when
// vesa_set_mode reads the same file.
struct CfgCase {
    const char *name;
    std::string text;
    // The request after reading, from 640x480x16, window, vsync 1, write-combining 1.
    uint16_t width, height, bpp;
    uint8_t use_lfb, use_mtrr_wc, use_vsync;
    int timing_block; // lines 1 to 5 accepted and set_crtc nonzero
};

TEST_F(DriverCfg, FileTable)
{
    // 300 characters arranged so that the second piece starts with ';' as well: the first ';' and
    // 253 x make up 254, and the rest is skipped as a comment of its own.
    const std::string tail_comment = ";" + std::string(253, 'x') + ";" + std::string(45, 'x') + "\n";
    const std::string long_word = std::string(200, 'w');
    const CfgCase cases[] = {
        {"full file", full, 800, 600, 32, 1, 1, 1, 1},
        {"comments and blanks only", "; a\n# b\n$ c\n\n\n", 640, 480, 16, 0, 1, 1, 0},
        {"comments between the lines",
         "# head\n" + replace_line(replace_line(full, "31.5\n", "31.5\n\n; x\n"), "bpp", "$ y\nbpp"), 800, 600,
         32, 1, 1, 1, 1},
        {"width alone in brackets", "[800]\n", 800, 480, 16, 0, 1, 1, 0},
        {"no closing bracket", replace_line(full, "[800 600]", "[800 600"), 800, 600, 32, 1, 1, 1, 1},
        {"blank before the bracket", replace_line(full, "[800", " [800"), 640, 480, 32, 1, 1, 1, 0},
        {"keys without blanks, timing lines wrong",
         "[800 600]\nx\nx\nx\nx\nbpp=8\nuse_lfb=1\nuse_mtrr_wc=3\nuse_vsync=0\n", 800, 600, 8, 1, 3, 0, 0},
        {"keys with several blanks",
         "[800 600]\nx\nx\nx\nx\nbpp   =   24\nuse_lfb  =1\nuse_mtrr_wc=  0\nuse_vsync =\t2\n", 800, 600, 24,
         1, 0, 2, 0},
        {"key lines starting with a blank",
         "[800 600]\nx\nx\nx\nx\n bpp = 8\n\tuse_lfb = 1\n use_mtrr_wc = 0\n use_vsync = 0\n", 800, 600, 16, 0,
         1, 1, 0},
        {"values cut to the field widths",
         "[800 600]\nx\nx\nx\nx\nbpp = 65544\nuse_lfb = 5\nuse_mtrr_wc = 258\nuse_vsync = 256\n", 800, 600, 8, 1,
         2, 0, 0},
        {"bpp line at position 2", "[800 600]\nbpp = 8\nuse_lfb = 1\nuse_vsync = 0\n", 800, 600, 16, 0, 1, 1, 0},
        {"300-character comment takes position 1", ";" + std::string(299, 'x') + "\n" + full, 640, 480, 16, 0, 1,
         1, 0},
        {"300-character comment whose tail is a comment", tail_comment + full, 800, 600, 32, 1, 1, 1, 1},
        {"CRLF with blank lines", with_crlf(replace_line(full, "bpp", "\n; c\n\nbpp")), 800, 600, 32, 1, 1, 1, 1},
        {"set_crtc 0", replace_line(full, "set_crtc = 1", "set_crtc = 0"), 800, 600, 32, 1, 1, 1, 0},
        {"line 2 with one word", replace_line(full, " -x", ""), 800, 600, 32, 1, 1, 1, 0},
        {"line 3 without its word", replace_line(full, " -vsync", ""), 800, 600, 32, 1, 1, 1, 0},
        {"line 4 not a number", replace_line(full, "31.5", "fast"), 800, 600, 32, 1, 1, 1, 0},
        {"long words on line 2", replace_line(full, "-x", long_word), 800, 600, 32, 1, 1, 1, 1},
        {"file ends after line 5", std::string(full).substr(0, std::string(full).find("bpp")), 800, 600, 16, 0, 1,
         1, 1},
        // Numbers too large for their fields keep their low bits, as files written for glibc's
        // scanf expect; a number beyond 64 bits reads as the largest one, a minus sign wraps.
        {"width above 65535", "[70000 480]\n", 70000 % 65536, 480, 16, 0, 1, 1, 0},
        {"negative, and beyond 64 bits",
         "[-64736 480]\nx\nx\nx\nx\nbpp = 16\nuse_lfb = 0\nuse_mtrr_wc = 0\nuse_vsync = 99999999999999999999\n", 800,
         480, 16, 0, 0, 255, 0},
        {"set_crtc whose low 32 bits are 0", replace_line(full, "set_crtc = 1", "set_crtc = 4294967296"), 800, 600,
         32, 1, 1, 1, 0},
        {"signs without digits", "[+ 800 600]\nx\nx\nx\nx\nbpp = +24\nuse_lfb = -\nuse_mtrr_wc = + 2\n", 640, 480,
         24, 0, 1, 1, 0},
        {"line 4 a bare 0x", replace_line(full, "31.5", "0x"), 800, 600, 32, 1, 1, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_cfg(c.text);
        // 640x480x16 in a window, vsync 1, write-combining 1.
        const vesa_mode_state_t request = {640, 480, 16, 0, 1, 1, 0, 0, 0, 0, 0, 0, nullptr, nullptr};

        // Each case starts from the same request, since a field the file does not set must keep
        // its value and would otherwise show the case before.
        vesa_mode_state = request;
        FILE *f = fopen(cfg.c_str(), "r");
        ASSERT_NE(nullptr, f);
        // The return value speaks for the timing lines alone; the size and the keys may have been
        // taken over even when it is 0.
        EXPECT_EQ(c.timing_block, vesa_read_cfg(f));
        fclose(f);
        EXPECT_EQ(c.width, vesa_mode_state.width);
        EXPECT_EQ(c.height, vesa_mode_state.height);
        EXPECT_EQ(c.bpp, vesa_mode_state.bpp);
        EXPECT_EQ(c.use_lfb, vesa_mode_state.use_lfb);
        EXPECT_EQ(c.use_mtrr_wc, vesa_mode_state.use_mtrr_wc);
        EXPECT_EQ(c.use_vsync, vesa_mode_state.use_vsync);

        // Through the mode set: the overrides reach SDL, write-combining is dropped, and the
        // timings are never allowed below VBE 3.0.
        fake_sdl_reset();
        // The direct read has already stored the file's values. Without this reset the mode set
        // could pass without reading the file at all.
        vesa_mode_state = request;
        EXPECT_EQ(VESA_MODE_SET_CFG, vesa_set_mode(cfg.c_str()));
        EXPECT_EQ(c.width, fake_sdl.last_w);
        EXPECT_EQ(c.height, fake_sdl.last_h);
        EXPECT_EQ(c.bpp, fake_sdl.last_bpp);
        // use_lfb selects full screen, and only a use_vsync of 0 asks for asynchronous blits: 2
        // and 255 count as on. Depths below 9 bits get a hardware palette.
        EXPECT_EQ(c.use_lfb == 1, (fake_sdl.last_flags & SDL_FULLSCREEN) != 0);
        EXPECT_EQ(c.use_vsync == 0, (fake_sdl.last_flags & SDL_ASYNCBLIT) != 0);
        EXPECT_EQ(c.bpp < 9, (fake_sdl.last_flags & SDL_HWPALETTE) != 0);
        EXPECT_EQ(0, vesa_mode_state.use_mtrr_wc);
        EXPECT_EQ(0, vesa_mode_state.crtc_allowed);
    }
}

// What stands at crtc.cfg: only a regular file is opened (a FIFO must not block), a byte-order mark
// at its start is skipped, and the result code says whether the file was read.
TEST_F(DriverCfg, OnlyARegularFileIsOpened)
{
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char *name;
        int kind; // 0: regular file with the text, 1: FIFO, 2: directory, 3: symlink to /dev/zero
        std::string text;
        int result;
        uint16_t width;
    } cases[] = {
        {"regular file", 0, "[800 600]\n", VESA_MODE_SET_CFG, 800},
        {"byte-order mark then line 1", 0, bom + "[800 600]\n", VESA_MODE_SET_CFG, 800},
        {"byte-order mark then a comment", 0, bom + "; x\r\n[800 600]\r\n", VESA_MODE_SET_CFG, 800},
        {"byte-order mark alone", 0, bom, VESA_MODE_SET_CFG, 640},
        {"two byte-order marks: the second is text", 0, bom + bom + "[800 600]\n", VESA_MODE_SET_CFG, 640},
        {"a shorter file than the mark", 0, "\xEF\xBB", VESA_MODE_SET_CFG, 640},
        {"FIFO", 1, "", VESA_MODE_SET, 640},
        {"directory", 2, "", VESA_MODE_SET, 640},
        {"symlink to /dev/zero", 3, "", VESA_MODE_SET, 640},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a file, a FIFO, a link or a directory. unlink() takes the
        // first three and rmdir() the last; the call that does not fit fails, and its result is
        // ignored on purpose.
        unlink(cfg.c_str());
        rmdir(cfg.c_str());
        if (c.kind == 0)
            write_cfg(c.text);
        else if (c.kind == 1)
            ASSERT_EQ(0, mkfifo(cfg.c_str(), 0600));
        else if (c.kind == 2)
            ASSERT_EQ(0, mkdir(cfg.c_str(), 0700));
        else
            ASSERT_EQ(0, symlink("/dev/zero", cfg.c_str()));
        fake_sdl_reset();
        // An earlier case may have stored 800 here, which would hide a file that was not read.
        vesa_mode_state.width = 640;
        vesa_mode_state.height = 480;
        vesa_mode_state.bpp = 16;
        EXPECT_EQ(c.result, vesa_set_mode(cfg.c_str()));
        EXPECT_EQ(c.width, fake_sdl.last_w);
        EXPECT_EQ(c.result == VESA_MODE_SET, vesa_open_cfg(cfg.c_str()) == nullptr);
    }
    // The last case leaves a link at the path, so it is removed here in the same way as between
    // cases.
    unlink(cfg.c_str());
    rmdir(cfg.c_str());
}

// Reading stops at the bound, wherever in a line it falls; what lies beyond is never seen.
TEST_F(DriverCfg, ReadingStopsAtTheBound)
{
    const size_t bound = VESA_CFG_MAX_BYTES;
    const struct {
        const char *name;
        size_t padding; // bytes of a comment line ahead of the text
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"last line ends at the bound", bound - 6, "a\nbcd\n", {"a", "bcd"}},
        {"the bound inside the last line", bound - 4, "a\nbcd\n", {"a", "bc"}},
        {"the bound at a line's start", bound, "a\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The padding is far longer than one piece, so it is made of ';' throughout: every piece
        // then starts as a comment and is skipped. The LF brings it to exactly c.padding bytes.
        write_cfg(std::string(c.padding - 1, ';') + "\n" + c.text);
        EXPECT_EQ(c.lines, read_all());
    }
}

} // namespace
