// Linux stand-ins for the console runtime, OS and CPU interfaces the tool was written against.
#ifndef TALVORIN_PLATFORM_H
#define TALVORIN_PLATFORM_H

#include <cstdint>

// Console runtime.
// Puts the null device on descriptors 0, 1 and 2 where they are closed and notes what standard input is;
// call it first thing, before anything else opens a file.
void platform_console_init(void);
// The one owner of signals for the whole run. From here on a signal that ends the process first gives
// the terminal back its mode and title (and ends the prompt's line); SIGINT, SIGTERM and SIGHUP end the
// run wherever it is; Ctrl-Z at a prompt gives the terminal back and the prompt takes it again when the
// run continues; SIGXFSZ is ignored, so a write past the file-size limit fails instead; a signal
// ignored at the start stays ignored. Call it before SDL starts, as SDL installs its own handlers only
// where none is, and again once SDL has started, so that SDL's parachute (SIGSEGV, SIGBUS, SIGFPE,
// SIGQUIT) runs after the terminal is restored.
void platform_signals_init(void);
// The terminal as the program found it; async-signal-safe.
void platform_terminal_restore(void);
// Around a stop of the process: the terminal as found, then one-key mode again if a prompt still
// waits; async-signal-safe.
void platform_terminal_pause(void);
void platform_terminal_resume(void);
// Ends the process at once with `status`: console flushed, `message` on standard error, terminal
// restored, and no exit handler run, for when a library has lost its state and must not be called again.
[[noreturn]] void platform_abandon(int status, const char *message);
// One key, no echo, no Enter; -1 at once at end of input, or when descriptor 0 is no longer what it was.
// An escape sequence (arrow, function key) or a UTF-8 character counts as one key.
int _getch(void);
// As _getch, and PLATFORM_OTHER_KEY as soon as other() reports a key from elsewhere (the screen): it is
// asked before the wait, whenever `other_fd` (-1: none) has data, and every tenth of a second.
enum { PLATFORM_OTHER_KEY = -2 };
int platform_getch_or(int other_fd, int (*other)(void));
int _stricmp(const char *a, const char *b); // case-insensitive comparison of 8-bit text

// Elapsed wall-clock time; the C library's clock() counts processor time on Linux.
enum { PLATFORM_CLOCKS_PER_SEC = 1000 };
int64_t platform_clock(void);

// The environment, where SDL reads its settings: a variable's value, or null when it is not set;
// setting null removes the variable.
const char *platform_getenv(const char *name);
void platform_setenv(const char *name, const char *value);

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
