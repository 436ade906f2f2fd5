// A frame buffer of the test's own, fenced by guard bytes and set into the mode record.
#ifndef TALVORIN_DRAW_FIXTURE_H
#define TALVORIN_DRAW_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "vesa.h"

const uint8_t GUARD = 0xA5;
const size_t GUARD_BYTES = 64;

struct GuardedScreen {
    std::vector<uint8_t> memory;
    size_t size = 0;

    // A mode of the given geometry; its bytes start out as `fill`, the guards as GUARD.
    void set(uint16_t width, uint16_t height, uint16_t bpp, uint16_t pitch, uint8_t fill = 0)
    {
        size = size_t(pitch) * height;
        memory.assign(GUARD_BYTES + size + GUARD_BYTES, GUARD);
        memset(memory.data() + GUARD_BYTES, fill, size);
        vesa_mode_state = vesa_mode_state_t();
        vesa_mode_state.width = width;
        vesa_mode_state.height = height;
        vesa_mode_state.bpp = bpp;
        vesa_mode_state.bytes_per_line = pitch;
        vesa_mode_state.frame_buffer = memory.data() + GUARD_BYTES;
        vesa_format_for_depth(bpp);
    }
    uint8_t *bytes() { return memory.data() + GUARD_BYTES; }
    const uint8_t *bytes() const { return memory.data() + GUARD_BYTES; }
    bool guards_intact() const
    {
        if (memory.empty()) // no screen of the test's own
            return true;
        for (size_t i = 0; i < GUARD_BYTES; i++) {
            if (memory[i] != GUARD || memory[GUARD_BYTES + size + i] != GUARD)
                return false;
        }
        return true;
    }
    // Offsets of the bytes that no longer hold `fill`.
    std::vector<size_t> changed(uint8_t fill = 0) const
    {
        std::vector<size_t> offsets;
        for (size_t i = 0; i < size; i++) {
            if (memory[GUARD_BYTES + i] != fill)
                offsets.push_back(i);
        }
        return offsets;
    }
};

// Puts the mode record back after each test and checks that the guards held.
class GuardedScreenTest : public ::testing::Test {
protected:
    void SetUp() override { saved = vesa_mode_state; }
    void TearDown() override
    {
        EXPECT_TRUE(surface.guards_intact());
        vesa_mode_state = saved;
    }
    // An 8-bit screen, one byte a pixel and no padding, all zero.
    void screen(uint16_t width, uint16_t height) { surface.set(width, height, 8, width); }
    GuardedScreen surface;
    vesa_mode_state_t saved;
};

#endif
