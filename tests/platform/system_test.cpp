// The real version query and elapsed-time clock.
#include <ctime>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

int64_t monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

TEST(Version, QueryFailsOnLinux)
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(0, GetVersionExA(&info));
}

// Each reading lies between monotonic readings in milliseconds taken around it, so it counts wall time
// in milliseconds and never goes back.
TEST(Clock, MonotonicMilliseconds)
{
    int64_t last = platform_clock();
    for (int i = 0; i < 10000; i++) {
        int64_t before = monotonic_ms();
        int64_t now = platform_clock();
        int64_t after = monotonic_ms();
        ASSERT_LE(before, now);
        ASSERT_LE(now, after);
        ASSERT_LE(last, now);
        last = now;
    }
}

TEST(Clock, CountsTimeSpentAsleep)
{
    int64_t start = platform_clock();
    struct timespec ts = {0, 30 * 1000 * 1000};
    nanosleep(&ts, nullptr); // no processor time passes here
    EXPECT_GE(platform_clock() - start, 30);
    EXPECT_EQ(1000, PLATFORM_CLOCKS_PER_SEC);
}

} // namespace
