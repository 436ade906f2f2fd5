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

// Makes sure SDL starts a driver that shows a display, or the one the user named in SDL_VIDEODRIVER;
// never a text-mode driver SDL would fall back on without a display. Call it before the driver
// start-up. Returns 1 when the user named the driver.
int talvorin_choose_video_driver(void);
// Why no display adapter was found when the user named no driver, and what chooses one.
void talvorin_explain_no_display(FILE *out);

// One log line per entry of an adapter's mode list.
void talvorin_log_mode_list(FILE *log, const vesa_mode_entry *list, uint16_t count);

#endif
