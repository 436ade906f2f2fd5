// Recording driver hooks, linked into the probe tests in place of the real ones.
#ifndef TALVORIN_FAKE_HOOKS_H
#define TALVORIN_FAKE_HOOKS_H

#include <cstdint>

enum { FAKE_HOOK_TEXTS = 8, FAKE_HOOK_TEXT_SIZE = 1024 };

struct fake_hook_text_t {
    int x, y;
    uint32_t colour;
    char text[FAKE_HOOK_TEXT_SIZE];
};

struct fake_hooks_t {
    int set_mtrr_calls;
    int reset_mtrr_calls;
    int text_calls;
    fake_hook_text_t texts[FAKE_HOOK_TEXTS];
};

extern fake_hooks_t fake_hooks;

void fake_hooks_reset(void);

#endif
