// Host identification: the processor from CPUID, the operating-system family from the version query.
#include "host.h"

#include "platform.h"

// Registers hold the vendor text lowest byte first, whatever the byte order of the machine reading it.
static void host_store_text(char *out, uint32_t word)
{
    for (int i = 0; i < 4; i++)
        out[i] = (char)((word >> (8 * i)) & 0xFF);
}

int host_cpu_identify(char *vendor, uint32_t *signature, uint32_t *features)
{
    if (!cpuid_available()) {
        if (vendor)
            vendor[0] = '\0';
        *signature = 0;
        *features = 0;
        return -1;
    }

    uint32_t eax, ebx, ecx, edx;
    cpuid_query(0, &eax, &ebx, &ecx, &edx);
    if (vendor) {
        host_store_text(vendor, ebx);
        host_store_text(vendor + 4, edx);
        host_store_text(vendor + 8, ecx);
        vendor[12] = '\0';
    }
    // Leaf 1 exists on every processor with CPUID that the tool can meet; leaf 0's maximum is not consulted.
    cpuid_query(1, &eax, &ebx, &ecx, &edx);
    *signature = eax;
    *features = edx;
    return 0;
}

uint16_t host_os_version(void)
{
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return 0;
    // Only the family counts: every NT-based system is 5.0 here, any other Windows 4.0.
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT ? 0x0500 : 0x0400;
}
