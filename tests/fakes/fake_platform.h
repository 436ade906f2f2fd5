// Scriptable double of the platform layer. Reset it before each test.
#ifndef TALVORIN_FAKE_PLATFORM_H
#define TALVORIN_FAKE_PLATFORM_H

#include <cstdint>

enum { FAKE_CLOCK_READINGS = 64, FAKE_ENV_VARIABLES = 8, FAKE_ENV_TEXT = 64 };

struct fake_env_variable_t {
    char name[FAKE_ENV_TEXT];
    char value[FAKE_ENV_TEXT];
};

struct fake_platform_t {
    // Script.
    int cpuid_ok;                  // cpuid_available result
    uint32_t leaf0[4];             // EAX, EBX, ECX, EDX of leaf 0
    uint32_t leaf1[4];             // of leaf 1
    int version_ok;                // GetVersionExA succeeds
    uint32_t platform_id;          // dwPlatformId it reports
    uint32_t major, minor;         // version numbers it reports
    int64_t clock[FAKE_CLOCK_READINGS]; // successive platform_clock readings
    int clock_count;               // readings scripted; past them the last one repeats
    void (*on_getch)(void);        // called at each key read, to change the world while the run waits
    int screen_key_first;          // platform_getch_or asks the screen and returns its key, if it has one
    fake_env_variable_t env[FAKE_ENV_VARIABLES]; // the environment; an empty name is a free slot

    // Record.
    int getch_calls;               // _getch and platform_getch_or
    int getch_or_calls;
    int getch_or_fd;               // the descriptor platform_getch_or was given
    int clock_calls;
    int title_calls;
    char title[256];
    uint32_t version_size_seen;    // dwOSVersionInfoSize the caller set
    uint32_t cpuid_leaves[8];      // leaves queried, in order
    int cpuid_queries;
    int console_init_calls;
    int signals_init_calls;
};

extern fake_platform_t fake_platform;

// An x86 host with CPUID ("GenuineIntel", signature 0x906EA), a failing version query, clock at 0, and
// SDL_VIDEODRIVER naming the SDL double's driver, "fake".
void fake_platform_reset(void);
// The double's environment, as platform_getenv and platform_setenv see it (null: not set).
const char *fake_platform_getenv(const char *name);
void fake_platform_setenv(const char *name, const char *value);

#endif
