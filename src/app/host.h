// Host identification: processor and operating-system family.
#ifndef TALVORIN_HOST_H
#define TALVORIN_HOST_H

#include <cstdint>

struct host_info_t {
    char cpu_vendor[16];
    uint32_t cpu_signature;
    uint32_t cpu_features;
    uint32_t os_version; // high byte major, low byte minor; 0 = no Windows
};

int host_cpu_identify(char *vendor, uint32_t *signature, uint32_t *features);
uint16_t host_os_version(void);

#endif
