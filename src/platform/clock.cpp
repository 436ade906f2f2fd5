// Elapsed time in milliseconds from a clock that neither jumps with the wall time nor counts only CPU time.
#include <ctime>

#include "platform.h"

int64_t platform_clock(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + (int64_t)ts.tv_nsec / 1000000;
}
