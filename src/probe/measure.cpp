// Refresh rate and frame rate with transfer speed, on the 1000-tick elapsed-time clock.
#include "platform.h"
#include "vesa.h"
#include "vesa_draw.h"
#include "vesa_probe.h"
#include "vesa_refresh.h"

enum { PROBE_REPETITIONS = 100 };

// 100 repetitions times 1000 ticks per second.
static const int64_t PROBE_TICKS_X_REPS = (int64_t)PROBE_REPETITIONS * PLATFORM_CLOCKS_PER_SEC;

void probe_measure_refresh(char *line, FILE *log, int result_row)
{
    vesa_flip();

    const int waited = vesa_retrace_waits;
    vesa_refresh_start();
    const int64_t t0 = platform_clock();
    for (int i = 0; i < PROBE_REPETITIONS; i++)
        vesa_wait_retrace();
    const int64_t t1 = platform_clock();

    // The rate is the display's frame counter over its own clock, so a stall of the tool or the
    // server cannot fake one; waits that returned without a retrace, or a display without a counter
    // or whose clock the host's does not confirm, give no rate at all.
    double hz = 0.0;
    if (t1 == t0 || vesa_retrace_waits - waited != PROBE_REPETITIONS || !vesa_refresh_rate(&vesa_refresh_span, &hz))
        snprintf(line, PROBE_LINE_SIZE, "Refresh rate measure error, zero time difference");
    else
        snprintf(line, PROBE_LINE_SIZE, "Measured refresh rate = %3.1lf Hz", hz);
    probe_log_line(log, line);
    vesa_lock();
    vesa_draw_text(PROBE_TEXT_X, result_row, PROBE_TEXT_COLOUR, line);
    vesa_unlock();
    vesa_flip();
}

void probe_measure_frame_rate(char *line, FILE *log)
{
    const int fh = vesa_font.char_height;
    if (vesa_mode_state.height > 200) {
        vesa_lock();
        vesa_draw_text(PROBE_TEXT_X, vesa_mode_state.height - 3 * fh, PROBE_TEXT_COLOUR, "please wait...");
        vesa_unlock();
    }

    const int64_t t0 = platform_clock();
    for (int i = 0; i < PROBE_REPETITIONS; i++)
        vesa_flip();
    // The frames are only queued for the display server so far: timed until they have been drawn.
    vesa_flip_finish();
    const int64_t t1 = platform_clock();

    if (t1 == t0) {
        snprintf(line, PROBE_LINE_SIZE, "FPS measure error, zero time difference");
    } else {
        const int64_t d = t1 - t0;
        const int64_t fps = PROBE_TICKS_X_REPS / d;
        const uint64_t bytes = (uint64_t)PROBE_TICKS_X_REPS * (uint64_t)vesa_mode_state.fb_size;
        const int64_t speed = (int64_t)(bytes >> 20) / d;
        snprintf(line, PROBE_LINE_SIZE, "Measured %lu FPS (FrameBuffer>VRAM)\n(transfer speed %lu MB/s)",
                 (unsigned long)(uint32_t)fps, (unsigned long)(uint32_t)speed);
    }
    probe_log_line(log, line);
}
