// The real CPUID against what the kernel read from the same processor.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)

// The first processor's value for a key of /proc/cpuinfo, or empty.
std::string cpuinfo(const char *key)
{
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (!f)
        return "";
    char line[512];
    std::string value;
    while (fgets(line, sizeof line, f)) {
        char *colon = strchr(line, ':');
        if (!colon)
            continue;
        std::string k(line, (size_t)(colon - line));
        while (!k.empty() && (k.back() == ' ' || k.back() == '\t'))
            k.pop_back();
        if (k != key)
            continue;
        value = colon + 1;
        while (!value.empty() && (value.front() == ' ' || value.back() == '\n' || value.back() == ' ')) {
            if (value.front() == ' ')
                value.erase(0, 1);
            else
                value.pop_back();
        }
        break;
    }
    fclose(f);
    return value;
}

TEST(Cpuid, VendorAndSignatureMatchTheKernel)
{
    std::string vendor = cpuinfo("vendor_id");
    if (vendor.empty())
        GTEST_SKIP() << "no vendor_id in /proc/cpuinfo";
    ASSERT_EQ(1, cpuid_available());

    uint32_t a, b, c, d;
    cpuid_query(0, &a, &b, &c, &d);
    char text[13];
    memcpy(text, &b, 4); // little-endian: lowest byte first
    memcpy(text + 4, &d, 4);
    memcpy(text + 8, &c, 4);
    text[12] = '\0';
    EXPECT_EQ(vendor, text);

    cpuid_query(1, &a, &b, &c, &d);
    // The kernel's decoding: extended family only on family 15, extended model from family 6 on.
    unsigned family = (a >> 8) & 0xF;
    if (family == 0xF)
        family += (a >> 20) & 0xFF;
    unsigned model = (a >> 4) & 0xF;
    if (family >= 6)
        model += ((a >> 16) & 0xF) << 4;
    EXPECT_EQ(cpuinfo("cpu family"), std::to_string(family));
    EXPECT_EQ(cpuinfo("model"), std::to_string(model));
    std::string stepping = cpuinfo("stepping");
    if (!stepping.empty() && stepping != "unknown") {
        EXPECT_EQ(stepping, std::to_string(a & 0xF));
    }
}

// The flags test must leave the stack and the flags as it found them, call after call.
TEST(Cpuid, AvailabilityIsStable)
{
    volatile uint32_t guard[8];
    for (int i = 0; i < 8; i++)
        guard[i] = 0x5A5A0000u + (uint32_t)i;
    int first = cpuid_available();
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(first, cpuid_available());
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(0x5A5A0000u + (uint32_t)i, guard[i]);
}

#else

TEST(Cpuid, AbsentOnOtherProcessors)
{
    EXPECT_EQ(0, cpuid_available());
    uint32_t w[4] = {~0u, ~0u, ~0u, ~0u};
    cpuid_query(0, &w[0], &w[1], &w[2], &w[3]);
    for (uint32_t v : w)
        EXPECT_EQ(0u, v);
}

#endif

} // namespace
