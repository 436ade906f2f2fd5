// Characters and strings in the current font, read back from an 8-bit frame buffer.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "draw_fixture.h"
#include "vesa.h"
#include "vesa_draw.h"

namespace {

// At 64 by 80 pixels the 8x16 font gets eight whole columns and five whole rows, so the edge cases
// below need only short strings.
const int W = 64, H = 80;
const uint32_t WHITE = 0x00FFFFFF; // stored as 0xFF in 8-bit modes

typedef std::vector<uint8_t> Image;

// The font is a global that several tests patch (glyph bytes, last_char, the whole struct zeroed),
// so a copy is kept here and put back after each test.
vesa_font_t saved_font;

class DrawText : public GuardedScreenTest {
protected:
    void SetUp() override
    {
        // The order matters: the font must be copied before vesa_load_font overwrites it, or
        // TearDown would put back the test's own font.
        GuardedScreenTest::SetUp();
        saved_font = vesa_font;
        screen(W, H);
        vesa_load_font(&vesa_font, 8, 16);
    }
    void TearDown() override
    {
        GuardedScreenTest::TearDown();
        vesa_font = saved_font;
    }
    Image image() const { return Image(surface.bytes(), surface.bytes() + surface.size); }
    Image blank() const { return Image(surface.size, 0); }
    // Takes the screen width as the row pitch and checks no bounds, so x and y must lie on the
    // screen.
    bool set(int x, int y) const { return vesa_mode_state.frame_buffer[y * vesa_mode_state.width + x] != 0; }
    // The expected picture: an 8-pixel glyph of the current font, leftmost pixel in bit 7.
    void paint(Image &out, int x, int y, uint8_t code) const
    {
        const int width = vesa_mode_state.width, height = vesa_mode_state.height;
        for (int row = 0; row < vesa_font.char_height; row++) {
            // Glyphs lie one after another, one byte per row: at 16 rows 'A' (65) starts at byte
            // 1040.
            const uint8_t bits = vesa_font.glyphs[code * vesa_font.char_height + row];
            for (int col = 0; col < 8; col++) {
                const int px = x + col, py = y + row;
                // Clipping is per pixel, so a cell may start off the screen: with x = -5, column 5
                // lands on screen column 0 and columns 0 to 4 are dropped.
                if ((bits & (0x80 >> col)) && px >= 0 && py >= 0 && px < width && py < height)
                    out[size_t(py) * width + px] = 0xFF;
            }
        }
    }
};

TEST_F(DrawText, GlyphLayoutOfTheLetterA)
{
    // The other tests take their expected picture from the same glyph bytes as the drawing, so a
    // mirrored or shifted font would go unnoticed there. Fixed pixels are checked here instead:
    // 0x10 is 0x80 >> 3, hence column 3 alone in row 2.
    vesa_draw_char(0, 0, WHITE, 'A');
    EXPECT_TRUE(set(3, 2)); // row 2 is 0x10
    for (int x = 0; x <= 6; x++)
        EXPECT_TRUE(set(x, 7)) << x; // row 7 is 0xFE
    // Bit 0 is clear in all 16 rows, which leaves the gap to the next letter.
    for (int y = 0; y < 16; y++)
        EXPECT_FALSE(set(7, y)) << y;
    EXPECT_FALSE(set(2, 2));
    EXPECT_FALSE(set(4, 2));
}

// One glyph expected on the screen, with the top left pixel of its cell. The position may be
// negative or past an edge, since paint() clips it.
struct Cell {
    uint8_t code;
    int x, y;
};

struct TextCase {
    const char *what;
    int x, y;
    const char *text;
    std::vector<Cell> cells;
};

TEST_F(DrawText, StringsInThe8x16Font)
{
    // The pen moves 8 columns per character, drawn or not, and a line feed returns it to the start
    // column 16 rows down. From -100 the 'L' covers -12 to -5 and is invisible, while 'M' starts
    // at -4 and shows its right half. From W - 3 = 61 the 'B' would start at 69, past the edge,
    // yet 'C' appears again at 61. Only the line feed is a control code; 0x0D takes up a cell like
    // a letter.
    const TextCase cases[] = {
        {"empty string", 0, 0, "", {}},
        {"only line feeds", 0, 0, "\n\n\n", {}},
        {"line feed back to the start column", 20, 40, "XY\nZ", {{'X', 20, 40}, {'Y', 28, 40}, {'Z', 20, 56}}},
        {"right edge", W - 3, 0, "AB\nCD", {{'A', W - 3, 0}, {'C', W - 3, 16}}},
        {"past the right edge until the line feed", 0, 0, "ABCDEFGHIJ\nK",
         {{'A', 0, 0}, {'B', 8, 0}, {'C', 16, 0}, {'D', 24, 0}, {'E', 32, 0}, {'F', 40, 0}, {'G', 48, 0},
          {'H', 56, 0}, {'K', 0, 16}}},
        {"negative start column", -5, 0, "AB", {{'A', -5, 0}, {'B', 3, 0}}},
        {"far left, skipped cells still move the pen", -100, 0, "ABCDEFGHIJKLMNOPQ",
         {{'M', -4, 0}, {'N', 4, 0}, {'O', 12, 0}, {'P', 20, 0}, {'Q', 28, 0}}},
        {"bottom edge", 0, H - 5, "AB\nC", {{'A', 0, H - 5}, {'B', 8, H - 5}}},
        {"below the screen", 0, H, "A\nB", {}},
        {"negative start row, line feed moves down", 0, -16, "A\nB", {{'A', 0, -16}, {'B', 0, 0}}},
        {"carriage return is a picture", 0, 0, "\r\nA", {{0x0D, 0, 0}, {'A', 0, 16}}},
        {"pictures and high codes", 0, 0, "\x01\x03\xB0\xDB", {{0x01, 0, 0}, {0x03, 8, 0}, {0xB0, 16, 0}, {0xDB, 24, 0}}},
    };
    for (const TextCase &c : cases) {
        // Every case needs an empty screen, because the whole image is compared and pixels of the
        // case before would count as errors.
        screen(W, H);
        vesa_draw_text(c.x, c.y, WHITE, c.text);
        Image expected = blank();
        for (const Cell &cell : c.cells)
            paint(expected, cell.x, cell.y, cell.code);
        EXPECT_EQ(image(), expected) << c.what;
        // The image covers just the surface's own bytes, so a write outside them has to be caught
        // by the guards.
        EXPECT_TRUE(surface.guards_intact()) << c.what;
    }
}

TEST_F(DrawText, LoweredLastCharSkipsHigherCodesButMovesThePen)
{
    vesa_font.last_char = 127;
    // The literal is split because a hex escape takes in every hex digit that follows: "\x82A"
    // would be read as one escape. The skipped 0x82 still takes its cell, so the second 'A' stands
    // at 16, not 8.
    vesa_draw_text(0, 0, WHITE, "A\x82" "A");
    Image expected = blank();
    paint(expected, 0, 0, 'A');
    paint(expected, 16, 0, 'A');
    EXPECT_EQ(image(), expected);

    screen(W, H);
    vesa_draw_char(0, 0, WHITE, 0x82);
    EXPECT_EQ(image(), blank());
}

TEST_F(DrawText, CodeFFIsDrawnAfterALoad)
{
    // Bytes 4080 to 4095, the last glyph of a 16-row font. Where char is signed "\xFF" holds -1,
    // so this also shows that the text is read as unsigned codes.
    memset(vesa_font.glyphs + 0xFF * 16, 0x81, 16); // a caller's own glyph in the blank slot
    vesa_draw_text(0, 0, WHITE, "\xFF");
    Image expected = blank();
    paint(expected, 0, 0, 0xFF);
    EXPECT_EQ(image(), expected);
    EXPECT_TRUE(set(0, 15));
    EXPECT_TRUE(set(7, 15));
}

TEST_F(DrawText, NothingBeforeAFontIsLoaded)
{
    memset(&vesa_font, 0, sizeof vesa_font);
    vesa_draw_text(0, 0, WHITE, "ABC\nDEF");
    // Code 0 is not above a last_char of 0, so the code limit cannot be what stops this call; the
    // empty cell size must.
    vesa_draw_char(0, 0, WHITE, 0);
    vesa_font.last_char = 255;
    vesa_font.char_width = 8;
    memset(vesa_font.glyphs, 0xFF, sizeof vesa_font.glyphs);
    vesa_draw_text(0, 0, WHITE, "ABC"); // height 0 alone stops it
    vesa_draw_char(0, 0, WHITE, 'A');
    EXPECT_EQ(image(), blank());
}

struct CharCase {
    int x, y;
    std::vector<int> columns; // screen columns that show the full-block glyph
};

TEST_F(DrawText, CharCellClipping)
{
    // A solid block makes every column of the cell visible, so the lit columns show exactly where
    // the clipping cuts.
    memset(vesa_font.glyphs + 0x41 * 16, 0xFF, 16);
    const CharCase cases[] = {
        {0, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {-7, 0, {0}},
        {-8, 0, {}},
        {W - 3, 0, {W - 3, W - 2, W - 1}},
        {W, 0, {}},
        {0, H, {}},
        {0, -16, {}},
    };
    for (const CharCase &c : cases) {
        screen(W, H);
        vesa_draw_char(c.x, c.y, WHITE, 'A');
        Image expected = blank();
        for (int col : c.columns) {
            // Every case that lists columns has y = 0, so the block always shows its full 16 rows.
            for (int row = 0; row < 16; row++)
                expected[row * W + col] = 0xFF;
        }
        EXPECT_EQ(image(), expected) << "at " << c.x << ", " << c.y;
    }
}

struct WidthCase {
    uint8_t width;
    int x;
    std::vector<int> columns; // of two cells side by side, every row 0x81
};

// Only the low 8 columns have bits, bit 0 rightmost: narrower cells lose the high bits,
// wider cells stay blank at their left.
TEST_F(DrawText, CellWidthOtherThanEight)
{
    // Bit 7 falls on column width - 8 of the cell and bit 0 on width - 1. At width 6 bit 7 would
    // be at -2 and is lost, leaving 5 and 6 + 5 = 11. At width 255 from -240 the bits land on -240
    // + 247 = 7 and on 14.
    const WidthCase cases[] = {
        {8, 0, {0, 7, 8, 15}},
        {6, 0, {5, 11}},
        {1, 0, {0, 1}},
        {10, 0, {2, 9, 12, 19}},
        {255, -240, {7, 14}}, // the second cell's bits fall right of the screen
    };
    for (const WidthCase &c : cases) {
        screen(W, H);
        vesa_load_font(&vesa_font, c.width, 16);
        // The glyph is patched after the load, so the load cannot replace it.
        memset(vesa_font.glyphs + 0x01 * 16, 0x81, 16);
        vesa_draw_text(c.x, 0, WHITE, "\x01\x01");
        Image expected = blank();
        for (int col : c.columns) {
            for (int row = 0; row < 16; row++)
                expected[row * W + col] = 0xFF;
        }
        EXPECT_EQ(image(), expected) << "width " << int(c.width);
    }
}

// At 255 rows only codes 0 to 127 fit wholly in the glyph area; higher codes are not drawn,
// so no glyph byte beyond the area is read.
TEST_F(DrawText, HeightAbove128DrawsOnlyGlyphsInsideTheArea)
{
    screen(W, 300);
    vesa_load_font(&vesa_font, 8, 255);
    // With every glyph byte set, any code drawn by mistake would show up as a solid block.
    memset(vesa_font.glyphs, 0xFF, sizeof vesa_font.glyphs);
    // The two middle codes are skipped but still move the pen, so the second 0x7F stands at column
    // 24. The single characters go to 40 and 48, clear of the text.
    vesa_draw_text(0, 0, WHITE, "\x7F\x80\xFF\x7F");
    vesa_draw_char(40, 0, WHITE, 0x80);
    vesa_draw_char(48, 0, WHITE, 0xFF);
    Image expected = blank();
    for (int row = 0; row < 255; row++) {
        for (int col = 0; col < 8; col++) {
            expected[row * W + col] = 0xFF;
            expected[row * W + 24 + col] = 0xFF;
        }
    }
    EXPECT_EQ(image(), expected);

    screen(W, 300);
    vesa_load_font(&vesa_font, 8, 129); // 254 glyphs fit: codes 0 to 253
    // Code 253 ends at byte 253 * 129 + 128 = 32765. Its last row is checked, so the limit may not
    // cut off a glyph that still fits.
    vesa_draw_text(0, 0, WHITE, "\xFD\xFE");
    EXPECT_TRUE(set(0, 128));
    EXPECT_FALSE(set(8, 0));
}

} // namespace
