/*
 * Keeps the trace as one terminated string, whose end is found again at each append.
 */
#include "fake_trace.h"

#include <cstring>

char fake_trace[FAKE_TRACE_SIZE];

void fake_trace_reset(void)
{
    fake_trace[0] = '\0';
}

void fake_trace_add(const char *name)
{
    size_t used = strlen(fake_trace);
    size_t need = strlen(name) + 1;
    // need counts the semicolon and the extra 1 the terminator, so "ab" takes 4 bytes.
    if (used + need + 1 > sizeof fake_trace)
        return;
    memcpy(fake_trace + used, name, need - 1);
    fake_trace[used + need - 1] = ';';
    fake_trace[used + need] = '\0';
}
