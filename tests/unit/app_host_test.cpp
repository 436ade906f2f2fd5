// Host identification over the platform double: CPUID and the operating-system family.
#include <cstring>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "host.h"

namespace {

// Each test starts from a reset double whose registers hold known values. The leaf arrays are
// indexed EAX 0, EBX 1, ECX 2, EDX 3, so the vendor text comes from indexes 1, 3, 2 in that order.
class HostCpu : public testing::Test {
protected:
    void SetUp() override
    {
        fake_platform_reset();
        // Twelve distinct letters show the register order EBX, EDX, ECX and the byte order within each.
        fake_platform.leaf0[1] = 0x64636261; // "abcd"
        fake_platform.leaf0[3] = 0x68676665; // "efgh"
        fake_platform.leaf0[2] = 0x6C6B6A69; // "ijkl"
        fake_platform.leaf1[0] = 0x00A00F11;
        fake_platform.leaf1[3] = 0x178BFBFF;
    }
};

TEST_F(HostCpu, VendorIsTheTwelveBytesOfLeafZeroAndNothingMore)
{
    char vendor[16];
    // Filling with a visible character makes any byte that the call writes beyond the vendor text
    // show up.
    memset(vendor, '~', sizeof vendor);
    uint32_t signature = 1, features = 1;
    EXPECT_EQ(0, host_cpu_identify(vendor, &signature, &features));
    // Thirteen bytes take in the literal's terminating NUL, so the vendor must end right after its
    // twelve letters.
    EXPECT_EQ(0, memcmp(vendor, "abcdefghijkl", 13));
    EXPECT_EQ(0, memcmp(vendor + 13, "~~~", 3)) << "bytes 13 to 15 written";
    EXPECT_EQ(0x00A00F11u, signature);
    EXPECT_EQ(0x178BFBFFu, features);
    ASSERT_EQ(2, fake_platform.cpuid_queries);
    EXPECT_EQ(0u, fake_platform.cpuid_leaves[0]);
    EXPECT_EQ(1u, fake_platform.cpuid_leaves[1]);
}

// Leaf 1 is read even when leaf 0 claims no higher leaf.
TEST_F(HostCpu, LeafOneReadWhateverLeafZeroReportsAsHighest)
{
    fake_platform.leaf0[0] = 0;
    uint32_t signature = 0, features = 0;
    EXPECT_EQ(0, host_cpu_identify(nullptr, &signature, &features));
    EXPECT_EQ(0x00A00F11u, signature);
    EXPECT_EQ(0x178BFBFFu, features);
}

TEST_F(HostCpu, NoCpuidGivesEmptyVendorAndZeroWords)
{
    // With CPUID unavailable the outputs are still written: the presets of 7 must become 0, and no
    // leaf may be queried.
    fake_platform.cpuid_ok = 0;
    char vendor[16];
    memset(vendor, '~', sizeof vendor);
    uint32_t signature = 7, features = 7;
    EXPECT_EQ(-1, host_cpu_identify(vendor, &signature, &features));
    EXPECT_EQ('\0', vendor[0]);
    EXPECT_EQ(0u, signature);
    EXPECT_EQ(0u, features);
    EXPECT_EQ(0, fake_platform.cpuid_queries);
}

TEST_F(HostCpu, NullVendorStillFillsOrClearsTheWords)
{
    // A null vendor changes neither the return value nor the two words, whether CPUID is there or
    // not.
    static const struct {
        int cpuid_ok;
        int result;
        uint32_t signature, features;
    } cases[] = {
        {1, 0, 0x00A00F11u, 0x178BFBFFu},
        {0, -1, 0, 0},
    };
    for (const auto &c : cases) {
        fake_platform.cpuid_ok = c.cpuid_ok;
        uint32_t signature = 7, features = 7;
        EXPECT_EQ(c.result, host_cpu_identify(nullptr, &signature, &features)) << "cpuid " << c.cpuid_ok;
        EXPECT_EQ(c.signature, signature) << "cpuid " << c.cpuid_ok;
        EXPECT_EQ(c.features, features) << "cpuid " << c.cpuid_ok;
    }
}

TEST(HostOs, FamilyFromThePlatformIdAlone)
{
    // The NT 3.51 row expects 0x0500 despite major 3, and Windows 98 and Win32s share 0x0400, so
    // major and minor play no part. A failed query gives 0 although the double still holds
    // platform id 2.
    static const struct {
        const char *name;
        int version_ok;
        uint32_t platform_id, major, minor;
        uint16_t expected;
    } cases[] = {
        {"query fails", 0, 2, 10, 0, 0},
        {"NT 10.0", 1, 2, 10, 0, 0x0500},
        {"NT 3.51", 1, 2, 3, 51, 0x0500},
        {"Windows 98", 1, 1, 4, 10, 0x0400},
        {"Win32s", 1, 0, 3, 10, 0x0400},
    };
    for (const auto &c : cases) {
        fake_platform_reset();
        fake_platform.version_ok = c.version_ok;
        fake_platform.platform_id = c.platform_id;
        fake_platform.major = c.major;
        fake_platform.minor = c.minor;
        EXPECT_EQ(c.expected, host_os_version()) << c.name;
        // This is also checked in the row whose query fails, so the size must be set before the
        // call.
        EXPECT_EQ(148u, fake_platform.version_size_seen) << c.name;
    }
}

} // namespace
