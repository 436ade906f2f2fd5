// The run's outer sequence, callable without a process of its own.
#ifndef TALVORIN_TALVORIN_H
#define TALVORIN_TALVORIN_H

#include <cstdint>
#include <cstdio>

#include "host.h"

#define TALVORIN_TITLE "Quelmar driver test 1.47"
#define TALVORIN_COPYRIGHT "(c) 2026 Quelmar"
#define TALVORIN_LOG_NAME "TALVORIN.LOG"
#define TALVORIN_CFG_NAME "crtc.cfg"

struct vesa_mode_entry;

// The machine the run reports on, filled at the start of every run.
extern host_info_t host_info;

int talvorin_main(int argc, char **argv);

// One log line per entry of an adapter's mode list.
void talvorin_log_mode_list(FILE *log, const vesa_mode_entry *list, uint16_t count);

#endif
