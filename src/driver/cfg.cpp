// Reader of crtc.cfg: nine meaningful lines in fixed order, matched by position.
#include <cstdio>
#include <cstring>

#include "vesa.h"

// Reads one piece of at most 254 characters and drops its line end (LF, or CR LF).
static int read_piece(char *piece, FILE *file)
{
    if (!fgets(piece, VESA_CFG_LINE_SIZE, file))
        return 0;
    size_t len = strlen(piece);
    if (len > 0 && piece[len - 1] == '\n') {
        piece[--len] = '\0';
        if (len > 0 && piece[len - 1] == '\r')
            piece[--len] = '\0';
    } else if (len > 0 && piece[len - 1] == '\r') {
        // The piece ended between CR and LF: the CR still belongs to the line end.
        int next = getc(file);
        if (next == '\n')
            piece[--len] = '\0';
        else if (next != EOF)
            ungetc(next, file);
    }
    return 1;
}

int vesa_read_cfg_line(char *line, FILE *file)
{
    char piece[VESA_CFG_LINE_SIZE];
    while (read_piece(piece, file)) {
        if (piece[0] == '\0' || piece[0] == ';' || piece[0] == '#' || piece[0] == '$')
            continue;
        memcpy(line, piece, sizeof piece);
        return 1;
    }
    return 0;
}

// Lines 1 to 5 hold the resolution and the custom timing block; 6 to 9 the presentation options.
int vesa_read_cfg(FILE *file)
{
    char line[VESA_CFG_LINE_SIZE];
    // Sized like the line, so no word can overrun them.
    char word1[VESA_CFG_LINE_SIZE];
    char word2[VESA_CFG_LINE_SIZE];
    unsigned short h1, h2, h3;
    unsigned value;
    double number;
    int complete = 1;

    unsigned short width, height;
    int got = vesa_read_cfg_line(line, file) ? sscanf(line, "[%hu %hu]", &width, &height) : 0;
    if (got >= 1)
        vesa_mode_state.width = width;
    if (got >= 2)
        vesa_mode_state.height = height;
    complete &= got == 2;

    complete &= vesa_read_cfg_line(line, file) &&
                sscanf(line, "%hu %u %hu %hu %254s %254s", &h1, &value, &h2, &h3, word1, word2) == 6;
    complete &= vesa_read_cfg_line(line, file) &&
                sscanf(line, "%hu %u %hu %hu %254s", &h1, &value, &h2, &h3, word1) == 5;
    complete &= vesa_read_cfg_line(line, file) && sscanf(line, "%lf\n", &number) == 1;
    complete &= vesa_read_cfg_line(line, file) && sscanf(line, "set_crtc = %u", &value) == 1 && value != 0;

    if (vesa_read_cfg_line(line, file) && sscanf(line, "bpp = %u", &value) == 1)
        vesa_mode_state.bpp = (uint16_t)value;
    if (vesa_read_cfg_line(line, file) && sscanf(line, "use_lfb = %u", &value) == 1)
        vesa_mode_state.use_lfb = value ? 1 : 0;
    if (vesa_read_cfg_line(line, file) && sscanf(line, "use_mtrr_wc = %u", &value) == 1)
        vesa_mode_state.use_mtrr_wc = (uint8_t)value;
    if (vesa_read_cfg_line(line, file) && sscanf(line, "use_vsync = %u", &value) == 1)
        vesa_mode_state.use_vsync = (uint8_t)value;
    return complete;
}
