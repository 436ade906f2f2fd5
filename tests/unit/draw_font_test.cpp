// The built-in font tables and the loader.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vesa_draw.h"

namespace {

// A plain SHA-256, enough to fingerprint the tables.
std::string sha256_hex(const uint8_t *data, size_t size)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // n must stay between 1 and 31, since a shift by 32 is undefined; the calls below pass
    // constants from 2 to 25.
    auto rotr = [](uint32_t v, int n) { return (v >> n) | (v << (32 - n)); };

    // Message, 0x80, zero padding, and the bit length as a big-endian 64-bit number.
    std::string message(reinterpret_cast<const char *>(data), size);
    message += char(0x80);
    // Zeros run up to 56 modulo 64, so the eight length bytes fill the block exactly. A 56-byte
    // message is 57 bytes long after the 0x80, takes 63 zeros to reach 120 and so becomes two
    // blocks.
    while (message.size() % 64 != 56)
        message += char(0);
    // The size is widened before the multiplication. Three bytes of data are 24 bits: seven zero
    // bytes, then 0x18.
    for (int i = 7; i >= 0; i--)
        message += char(uint8_t((uint64_t(size) * 8) >> (8 * i)));

    for (size_t block = 0; block < message.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; i++) {
            // Read as unsigned, because a negative char would spread ones over the upper bits of
            // the word.
            const uint8_t *b = reinterpret_cast<const uint8_t *>(message.data()) + block + 4 * i;
            w[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
        }
        for (int i = 16; i < 64; i++) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; i++) {
            const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // Each variable takes its neighbour's old value, so the chain runs from hh down to a;
            // setting d = c before e = d + t1 would feed the new d into e.
            hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }
    // Eight words of eight digits and a terminator. Each snprintf ends in a zero byte that the
    // next one overwrites; the last lands in hex[64].
    char hex[65];
    for (int i = 0; i < 8; i++)
        snprintf(hex + 8 * i, 9, "%08x", static_cast<unsigned int>(h[i]));
    return std::string(hex, 64);
}

// Tries the helper on known digests, so that a mismatch in the tables can be told from a broken
// hash. "abc" fits one block; the second text is 56 bytes long and needs two, which also covers
// carrying h from block to block.
TEST(DrawFontTables, Sha256SelfCheck)
{
    EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t *>("abc"), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const char *two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t *>(two_blocks), strlen(two_blocks)),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

struct TableCase {
    int height;
    const uint8_t *glyphs;
    size_t size;
    const char *sha256;
};

const TableCase tables[] = {
    {8, vesa_font_8x8, sizeof vesa_font_8x8, "61b3fa9e6d5ef5d4d2bfea5fc5de536579513feaec042fa321f1800d8081f6fe"},
    {14, vesa_font_8x14, sizeof vesa_font_8x14, "6feb136de3e7377cd96f79867bec13aabc93054392aea289fa5cfecdc7233b7a"},
    {16, vesa_font_8x16, sizeof vesa_font_8x16, "3c91c79ca847c9a5c964c5e780cd15f3d03aa10d580e979d7aabd7c1112cfc31"},
};

TEST(DrawFontTables, MatchTheIbmRomFonts)
{
    for (const TableCase &t : tables) {
        // 256 codes at one byte a row: 2048, 3584 and 4096 bytes.
        EXPECT_EQ(t.size, size_t(256 * t.height));
        EXPECT_EQ(sha256_hex(t.glyphs, t.size), t.sha256) << "8 x " << t.height;
    }
}

struct GlyphCase {
    int height;
    uint8_t code;
    // One byte a row; for the shorter fonts the unused tail is zero and is not compared.
    uint8_t rows[16];
};

const GlyphCase glyphs[] = {
    {16, 0x41, {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}},
    {14, 0x41, {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00}},
    {8, 0x41, {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}},
    {16, 0x01, {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD, 0x99, 0x81, 0x81, 0x7E, 0x00, 0x00, 0x00, 0x00}},
    {14, 0x01, {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD, 0x99, 0x81, 0x7E, 0x00, 0x00, 0x00}},
    {8, 0x01, {0x7E, 0x81, 0xA5, 0x81, 0xBD, 0x99, 0x81, 0x7E}},
    {16, 0xB0, {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44}},
    {14, 0xB0, {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44}},
    {8, 0xB0, {0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88}},
};

// Returns null for a height without a table, so callers must pass 8, 14 or 16, or check first.
const uint8_t *table_of(int height)
{
    for (const TableCase &t : tables) {
        if (t.height == height)
            return t.glyphs;
    }
    return nullptr;
}

TEST(DrawFontTables, TellingGlyphs)
{
    for (const GlyphCase &g : glyphs) {
        // Glyphs lie one after another in code order: code 0x41 of the 16-row font starts at 65 *
        // 16 = 1040.
        const uint8_t *glyph = table_of(g.height) + g.code * g.height;
        for (int row = 0; row < g.height; row++)
            EXPECT_EQ(glyph[row], g.rows[row]) << "8 x " << g.height << " code " << int(g.code) << " row " << row;
    }
    // Codes 0x00, 0x20 and 0xFF are blank in every table, and 0xDB has every bit set.
    for (const TableCase &t : tables) {
        for (int row = 0; row < t.height; row++) {
            EXPECT_EQ(t.glyphs[0x00 * t.height + row], 0) << "8 x " << t.height;
            EXPECT_EQ(t.glyphs[0x20 * t.height + row], 0) << "8 x " << t.height;
            EXPECT_EQ(t.glyphs[0xFF * t.height + row], 0) << "8 x " << t.height;
            EXPECT_EQ(t.glyphs[0xDB * t.height + row], 0xFF) << "8 x " << t.height;
        }
    }
}

class DrawFontLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&font, 0x5A, sizeof font);
    }
    vesa_font_t font;
};

struct LoadCase {
    uint8_t width, height;
    size_t copied; // bytes taken from the table; the rest keeps its content
};

// The height alone picks the table: 6 x 16 still gets all 4096 bytes. A height with no table, such
// as 12, sets the size and the character range but leaves the glyphs as they were.
TEST_F(DrawFontLoad, CopiesTheTableOfTheHeightAndKeepsTheRest)
{
    const LoadCase cases[] = {
        {8, 8, 2048}, {8, 14, 3584}, {8, 16, 4096}, {8, 12, 0}, {6, 16, 4096}, {8, 0, 0}, {8, 255, 0}, {9, 7, 0},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << int(c.width) << " height " << int(c.height));
        // SetUp runs once per test, not per case; without this fill, glyphs from the previous case
        // would be counted as overwritten.
        memset(&font, 0x5A, sizeof font);
        vesa_load_font(&font, c.width, c.height);
        EXPECT_EQ(font.char_width, c.width);
        EXPECT_EQ(font.char_height, c.height);
        EXPECT_EQ(font.first_char, 0);
        EXPECT_EQ(font.last_char, 255);
        // With nothing copied table_of may return null, which memcmp must not be given.
        if (c.copied != 0) {
            EXPECT_EQ(memcmp(font.glyphs, table_of(c.height), c.copied), 0);
        }
        // Counts the untouched bytes behind the copy, so one comparison covers the whole tail.
        size_t kept = 0;
        for (size_t i = c.copied; i < sizeof font.glyphs; i++)
            kept += font.glyphs[i] == 0x5A;
        EXPECT_EQ(kept, sizeof font.glyphs - c.copied);
    }
}

// Loading one font over another leaves the longer one's tail in place.
TEST_F(DrawFontLoad, ShorterFontOverALongerOne)
{
    vesa_load_font(&font, 8, 16);
    vesa_load_font(&font, 8, 8);
    EXPECT_EQ(memcmp(font.glyphs, vesa_font_8x8, sizeof vesa_font_8x8), 0);
    // Bytes 2048 to 4095 are codes 128 to 255 of the 16-row font, since 2048 / 16 = 128.
    EXPECT_EQ(memcmp(font.glyphs + 2048, vesa_font_8x16 + 2048, 4096 - 2048), 0);
    EXPECT_EQ(font.char_height, 8);
}

} // namespace
