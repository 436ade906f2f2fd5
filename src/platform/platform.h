// Linux stand-ins for the console runtime, OS and CPU interfaces the tool was written against.
#ifndef TALVORIN_PLATFORM_H
#define TALVORIN_PLATFORM_H

#include <cstdint>

// Console runtime.
// Notes what standard input is before anything else opens a file; call it first thing.
void platform_console_init(void);
// One key, no echo, no Enter; -1 at once at end of input, or when descriptor 0 is no longer what it was.
int _getch(void);
int _stricmp(const char *a, const char *b); // case-insensitive comparison of 8-bit text

// Elapsed wall-clock time; the C library's clock() counts processor time on Linux.
enum { PLATFORM_CLOCKS_PER_SEC = 1000 };
int64_t platform_clock(void);

// Where the log goes when the log file cannot be created.
#define PLATFORM_NULL_DEVICE "/dev/null"

// Windows.
struct OSVERSIONINFOA {
    uint32_t dwOSVersionInfoSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");
enum { VER_PLATFORM_WIN32_NT = 2 };

int SetConsoleTitleA(const char *title); // nonzero on success
int GetVersionExA(OSVERSIONINFOA *info); // nonzero on success

// Processor.
int cpuid_available(void);
void cpuid_query(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);

#endif
