// The test of one video mode: adapter description, mode switch, picture, report, measurements.
#include <cstring>

#include "platform.h"
#include "vesa.h"
#include "vesa_draw.h"
#include "vesa_probe.h"

// Both live for the whole process: the saved font alone is 32 kB, too much for the stack.
static char probe_line[PROBE_LINE_SIZE];
static vesa_font_t probe_saved_font;

vesa_mode_request_t vesa_probe_request;

void probe_log_line(FILE *log, const char *text)
{
    if (!log)
        return;
    fprintf(log, "%s\n", text);
    fflush(log);
}

static const char *probe_screen_kind(uint8_t use_lfb)
{
    return use_lfb == 1 ? "FullScreen" : "Windowed";
}

static void probe_describe_adapter(const vesa_mode_request_t &request)
{
    printf("Probing SDL videomode %ux%u/%u, %s\n", (unsigned)request.width, (unsigned)request.height,
           (unsigned)request.bpp, probe_screen_kind(request.use_lfb));
    vesa_print_adapter(stdout);
    if (request.use_mtrr_wc)
        printf("MTRR Write-Combining set allowed\n");
    printf("(%u VESA videomodes available)\n\n", (unsigned)vesa_adapter_info.mode_count);
}

static int probe_mode_switch_failed(int result, FILE *log)
{
    snprintf(probe_line, sizeof probe_line, "ERROR: vesa_set_mode() failed, code: %d\n", result);
    printf("\n%s", probe_line);
    probe_log_line(log, probe_line);
    if (result == VESA_ERR_MODE_REFUSED)
        printf("SDL cannot set required videomode\n");
    else if (result == VESA_ERR_SDL_INIT)
        printf("Unable to init SDL: %s\n", SDL_GetError());
    return result;
}

// Draws the report block and returns the row of the measurement results.
static int probe_report(const char *cfg_name, int result, FILE *log)
{
    const int fh = vesa_font.char_height;
    int row = vesa_mode_state.height > 200 ? fh : 0;

    snprintf(probe_line, sizeof probe_line, "Probing SDL videomode %ux%u/%u, %s\n",
             (unsigned)vesa_mode_state.width, (unsigned)vesa_mode_state.height, (unsigned)vesa_mode_state.bpp,
             probe_screen_kind(vesa_mode_state.use_lfb));
    vesa_draw_text(PROBE_TEXT_X, row, PROBE_TEXT_COLOUR, probe_line);

    if (cfg_name && cfg_name[0] && result == VESA_MODE_SET_CFG) {
        // A name too long for the line buffer is cut at its end.
        snprintf(probe_line, sizeof probe_line, "Settings was overridden by: %s", cfg_name);
        row += fh;
        vesa_draw_text(PROBE_TEXT_X, row, PROBE_TEXT_COLOUR, probe_line);
    }

    snprintf(probe_line, sizeof probe_line, "VideoModeNumber = %Xh%s\n%lu B allocated for FrameBuffer",
             (unsigned)vesa_mode_state.mode_number, vesa_mode_state.use_mtrr_wc >= 2 ? ", MTRR WC set" : "",
             (unsigned long)vesa_mode_state.fb_size);
    row += fh;
    vesa_draw_text(PROBE_TEXT_X, row, PROBE_TEXT_COLOUR, probe_line);
    probe_log_line(log, probe_line);

    if (vesa_mode_state.use_lfb == 1)
        snprintf(probe_line, sizeof probe_line, "LFB Selector = %lXh\nLFB PhysBasePtr = %lXh",
                 (unsigned long)vesa_bank_info.lfb_selector, (unsigned long)vesa_bank_info.phys_base_ptr);
    else
        snprintf(probe_line, sizeof probe_line,
                 "WinFuncPtr = %04lX:%04lXh\nWinGranularity = %u kB\nNumBanks = %u\nLastSize = %lu B",
                 (unsigned long)(vesa_bank_info.win_func_ptr >> 16),
                 (unsigned long)(vesa_bank_info.win_func_ptr & 0xFFFF), (unsigned)vesa_bank_info.win_granularity,
                 (unsigned)vesa_bank_info.num_banks, (unsigned long)vesa_bank_info.last_size);
    row += 2 * fh;
    vesa_draw_text(PROBE_TEXT_X, row, PROBE_TEXT_COLOUR, probe_line);
    probe_log_line(log, probe_line);

    return row + 4 * fh;
}

// Never more than the surface holds: the row pitch times the rows.
static void probe_clear(void)
{
    if (vesa_mode_state.frame_buffer)
        memset(vesa_mode_state.frame_buffer, 0,
               (size_t)vesa_mode_state.bytes_per_line * (size_t)vesa_mode_state.height);
}

int vesa_probe_mode(int width, int height, int bpp, int lfb, int mtrr_wc, const char *cfg_name, FILE *log)
{
    // Kept whatever happens: a mode that is not set is named as it was asked for.
    vesa_probe_request = {(uint16_t)width, (uint16_t)height, (uint16_t)bpp, (uint8_t)lfb, 0, (uint8_t)mtrr_wc};
    if (vesa_init() != 0) {
        printf("ERROR: vesa_probe_mode(), VESA compatible display adapter not found!\n");
        return VESA_ERR_SDL_INIT;
    }

    probe_describe_adapter(vesa_probe_request);

    printf("press any key to continue...");
    fflush(stdout);
    _getch();
    printf("\n");

    const int result = vesa_set_requested_mode(&vesa_probe_request, cfg_name);
    if (result > VESA_MODE_SET)
        return probe_mode_switch_failed(result, log);

    if (vesa_mode_state.use_mtrr_wc)
        vesa_set_mtrr_wc();
    // Cleared first: a library may repaint the screen from the frame buffer when the palette changes.
    if (vesa_lock() == 0)
        probe_clear();
    vesa_unlock();
    if (vesa_mode_state.bpp <= 8)
        vesa_palette_rgb332();

    memcpy(&probe_saved_font, &vesa_font, sizeof probe_saved_font);
    vesa_load_font(&vesa_font, 8, 16);
    const int fh = vesa_font.char_height;

    vesa_lock();
    probe_test_pattern();
    const int result_row = probe_report(cfg_name, result, log);
    vesa_unlock();
    probe_measure_refresh(probe_line, log, result_row);
    probe_measure_frame_rate(probe_line, log);

    vesa_draw_text_hook(PROBE_TEXT_X, result_row + fh, PROBE_TEXT_COLOUR, probe_line);
    const int prompt_row = vesa_mode_state.height > 200 ? vesa_mode_state.height - 2 * fh
                                                         : vesa_mode_state.height - fh;
    vesa_draw_text_hook(PROBE_TEXT_X, prompt_row, PROBE_TEXT_COLOUR, "press any key to continue...");

    memcpy(&vesa_font, &probe_saved_font, sizeof vesa_font);

    // A key on the tool's window counts as well as one on the terminal: full screen holds the keyboard.
    platform_getch_or(vesa_screen_fd(), vesa_screen_key);
    if (vesa_mode_state.use_mtrr_wc && vesa_mode_state.use_lfb == 0)
        vesa_reset_mtrr_wc();
    vesa_close();
    return result;
}
