// The test of one video mode, with its picture and measurements.
#ifndef TALVORIN_VESA_PROBE_H
#define TALVORIN_VESA_PROBE_H

#include <cstdio>

#include "vesa.h"

enum {
    PROBE_LINE_SIZE = 1024,
    PROBE_TEXT_X = 20,
    PROBE_TEXT_COLOUR = 0x00FFFFFF,
};

int vesa_probe_mode(int width, int height, int bpp, int lfb, int mtrr_wc, const char *cfg_name, FILE *log);
// The mode the last probe asked for, with crtc.cfg's overrides as far as they were read.
extern vesa_mode_request_t vesa_probe_request;

// One report text into the log, flushed at once so a killed run keeps it; no log, no line.
void probe_log_line(FILE *log, const char *text);

// Steps of the probe, in files of their own.
void probe_test_pattern(void);
void probe_gradient(void);
void probe_measure_refresh(char *line, FILE *log, int result_row);
void probe_measure_frame_rate(char *line, FILE *log);

#endif
