/*
 * Answers the platform calls from the script in fake_platform and counts most of them there, so a
 * test controls time, keys, environment, Windows version and CPUID without touching the host.
 * Several calls also add an entry to the shared trace, which shows their order relative to the
 * display and SDL doubles. The environment is a small table in the same struct, so a reset empties
 * it along with the counters.
 */
#include "fake_platform.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "fake_trace.h"
#include "platform.h"

fake_platform_t fake_platform;

void fake_platform_reset(void)
{
    memset(&fake_platform, 0, sizeof fake_platform);
    fake_platform.cpuid_ok = 1;
    // "GenuineIntel" as EBX, EDX, ECX.
    fake_platform.leaf0[0] = 0x16;
    // The array runs EAX, EBX, ECX, EDX while the text runs EBX, EDX, ECX, so its middle part is
    // in the last element. Each word holds four characters, lowest byte first: 0x756E6547 is
    // "Genu".
    fake_platform.leaf0[1] = 0x756E6547;
    fake_platform.leaf0[2] = 0x6C65746E;
    fake_platform.leaf0[3] = 0x49656E69;
    fake_platform.leaf1[0] = 0x000906EA;
    fake_platform.leaf1[3] = 0xBFEBFBFF;
    // Has to follow the memset, which empties the environment table.
    fake_platform_setenv("SDL_VIDEODRIVER", "fake");
}

static fake_env_variable_t *fake_env_find(const char *name)
{
    for (fake_env_variable_t &v : fake_platform.env) {
        if (v.name[0] && strcmp(v.name, name) == 0)
            return &v;
    }
    return nullptr;
}

const char *fake_platform_getenv(const char *name)
{
    const fake_env_variable_t *v = fake_env_find(name);
    return v ? v->value : nullptr;
}

void fake_platform_setenv(const char *name, const char *value)
{
    fake_env_variable_t *v = fake_env_find(name);
    // Null removes the variable: an empty name marks the slot as free, and the old value may stay
    // behind it.
    if (!value) {
        if (v)
            v->name[0] = '\0';
        return;
    }
    // An existing variable keeps its slot; otherwise the first free one is taken, and v being set
    // stops later slots from replacing it.
    for (fake_env_variable_t &free_slot : fake_platform.env) {
        if (!v && !free_slot.name[0])
            v = &free_slot;
    }
    if (!v)
        return;
    snprintf(v->name, sizeof v->name, "%s", name);
    snprintf(v->value, sizeof v->value, "%s", value);
}

const char *platform_getenv(const char *name)
{
    return fake_platform_getenv(name);
}

void platform_setenv(const char *name, const char *value)
{
    fake_platform_setenv(name, value);
}

void platform_console_init(void)
{
    fake_trace_add("console_init");
    fake_platform.console_init_calls++;
}

void platform_signals_init(void)
{
    fake_trace_add("signals_init");
    fake_platform.signals_init_calls++;
}

void platform_terminal_restore(void)
{
}

int _getch(void)
{
    fake_trace_add("getch");
    fake_platform.getch_calls++;
    // Runs after the count has gone up, so the callback can tell from getch_calls which key read
    // it is in.
    if (fake_platform.on_getch)
        fake_platform.on_getch();
    return 'x';
}

int platform_getch_or(int other_fd, int (*other)(void))
{
    fake_trace_add("getch_or");
    fake_platform.getch_calls++;
    fake_platform.getch_or_calls++;
    fake_platform.getch_or_fd = other_fd;
    if (fake_platform.on_getch)
        fake_platform.on_getch();
    // The callback has already run, so it can queue the key that other() finds here. Without
    // screen_key_first, other() is not called at all.
    if (fake_platform.screen_key_first && other())
        return PLATFORM_OTHER_KEY;
    return 'x';
}

void platform_terminal_pause(void)
{
}

void platform_terminal_resume(void)
{
}

void platform_abandon(int status, const char *message)
{
    fputs(message, stderr);
    _exit(status);
}

int _stricmp(const char *a, const char *b)
{
    return strcasecmp(a, b);
}

int64_t platform_clock(void)
{
    fake_trace_add("clock");
    // Counted even when nothing is scripted; the display double uses this count to find its place
    // between two readings.
    int i = fake_platform.clock_calls++;
    if (fake_platform.clock_count == 0)
        return 0;
    if (i >= fake_platform.clock_count)
        i = fake_platform.clock_count - 1;
    return fake_platform.clock[i];
}

int SetConsoleTitleA(const char *title)
{
    fake_platform.title_calls++;
    snprintf(fake_platform.title, sizeof fake_platform.title, "%s", title);
    return 1;
}

int GetVersionExA(OSVERSIONINFOA *info)
{
    // Noted before the result is decided, so a failing query records the size too.
    fake_platform.version_size_seen = info->dwOSVersionInfoSize;
    if (!fake_platform.version_ok)
        return 0;
    info->dwMajorVersion = fake_platform.major;
    info->dwMinorVersion = fake_platform.minor;
    info->dwPlatformId = fake_platform.platform_id;
    return 1;
}

int cpuid_available(void)
{
    return fake_platform.cpuid_ok;
}

void cpuid_query(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx)
{
    if (fake_platform.cpuid_queries < 8)
        fake_platform.cpuid_leaves[fake_platform.cpuid_queries] = leaf;
    fake_platform.cpuid_queries++;
    // Every leaf except 0 gets the leaf 1 registers.
    const uint32_t *r = leaf == 0 ? fake_platform.leaf0 : fake_platform.leaf1;
    *eax = r[0];
    *ebx = r[1];
    *ecx = r[2];
    *edx = r[3];
}
