// Reader of crtc.cfg: nine meaningful lines in fixed order, matched by position.
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vesa.h"

// Bytes left before the reading bound; a stream whose position is unknown is read to its end.
static long bytes_left(FILE *file)
{
    const long at = ftell(file);
    return at < 0 ? (long)VESA_CFG_MAX_BYTES : (long)VESA_CFG_MAX_BYTES - at;
}

// Reads one piece of at most 254 characters and drops its line end (LF, or CR LF).
static int read_piece(char *piece, FILE *file)
{
    const long left = bytes_left(file);
    if (left <= 0)
        return 0;
    if (!fgets(piece, left < VESA_CFG_LINE_SIZE ? (int)left + 1 : VESA_CFG_LINE_SIZE, file))
        return 0;
    size_t len = strlen(piece);
    if (len > 0 && piece[len - 1] == '\n') {
        piece[--len] = '\0';
        if (len > 0 && piece[len - 1] == '\r')
            piece[--len] = '\0';
    } else if (len > 0 && piece[len - 1] == '\r') {
        // The piece ended between CR and LF: the CR still belongs to the line end.
        int next = bytes_left(file) > 0 ? getc(file) : EOF;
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

// Only a regular file is read: a FIFO or a device would block or never end, and a directory holds no lines.
FILE *vesa_open_cfg(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    FILE *file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
    if (!file) {
        close(fd);
        return nullptr;
    }
    // Editors on Windows start UTF-8 files with a byte-order mark; it is no part of the first line.
    static const unsigned char bom[] = {0xEF, 0xBB, 0xBF};
    unsigned char head[sizeof bom];
    if (fread(head, 1, sizeof head, file) != sizeof head || memcmp(head, bom, sizeof bom) != 0)
        rewind(file);
    return file;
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
