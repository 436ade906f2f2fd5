// Reader of crtc.cfg: nine meaningful lines in fixed order, matched by position.
#include <cctype>
#include <cstdio>
#include <cstdlib>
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

// The line patterns below are read field by field with explicit conversions, so that a number too
// large for its field wraps to its low bits (70000 in a 16-bit field is 4464, as crtc.cfg readers
// have always seen it) instead of being undefined. A blank in a pattern stands for any run of white
// space, none included; every other character must match itself.
static int expect(const char *&s, const char *pattern)
{
    for (; *pattern; pattern++) {
        if (*pattern == ' ') {
            while (isspace((unsigned char)*s))
                s++;
        } else if (*s == *pattern) {
            s++;
        } else {
            return 0;
        }
    }
    return 1;
}

// An unsigned decimal number after optional white space and sign; a value beyond unsigned long
// reads as its largest, and a minus sign negates modulo 2^64, as strtoul does.
static int read_number(const char *&s, unsigned long &value)
{
    expect(s, " ");
    const char *digits = s + (*s == '+' || *s == '-');
    if (!isdigit((unsigned char)*digits))
        return 0;
    char *end;
    value = strtoul(s, &end, 10);
    s = end;
    return 1;
}

// A run of characters other than white space.
static int read_word(const char *&s)
{
    expect(s, " ");
    const char *start = s;
    while (*s && !isspace((unsigned char)*s))
        s++;
    return s != start;
}

// A decimal or hexadecimal floating number, infinity or NaN.
static int read_real(const char *line)
{
    const char *s = line;
    expect(s, " ");
    const char *digits = s + (*s == '+' || *s == '-');
    // "0x" with neither a hex digit nor a point after it is no number, though strtod takes its 0.
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') && !isxdigit((unsigned char)digits[2]) &&
        digits[2] != '.')
        return 0;
    char *end;
    strtod(s, &end);
    return end != s;
}

// "%hu %u %hu %hu" and then WORDS words: the timing lines 2 and 3, checked and not used.
static int read_timing(const char *line, int words)
{
    unsigned long number;
    const char *s = line;
    for (int i = 0; i < 4; i++) {
        if (!read_number(s, number))
            return 0;
    }
    for (int i = 0; i < words; i++) {
        if (!read_word(s))
            return 0;
    }
    return 1;
}

// "KEY = %u": the key at the very start of the line, any blanks around the equals sign.
static int read_key(const char *line, const char *key, unsigned long &value)
{
    const char *s = line;
    return expect(s, key) && expect(s, " = ") && read_number(s, value);
}

// Lines 1 to 5 hold the resolution and the custom timing block; 6 to 9 the presentation options.
int vesa_read_cfg_into(FILE *file, vesa_mode_request_t *request)
{
    char line[VESA_CFG_LINE_SIZE];
    unsigned long value;
    int complete = 1;

    // "[W H]": each number that reads is stored, even when the other does not.
    int got = 0;
    if (vesa_read_cfg_line(line, file)) {
        const char *s = line;
        if (expect(s, "[") && read_number(s, value)) {
            request->width = (uint16_t)value;
            got = 1;
            if (read_number(s, value)) {
                request->height = (uint16_t)value;
                got = 2;
            }
        }
    }
    complete &= got == 2;

    complete &= vesa_read_cfg_line(line, file) && read_timing(line, 2);
    complete &= vesa_read_cfg_line(line, file) && read_timing(line, 1);
    complete &= vesa_read_cfg_line(line, file) && read_real(line);
    complete &= vesa_read_cfg_line(line, file) && read_key(line, "set_crtc", value) && (unsigned)value != 0;

    if (vesa_read_cfg_line(line, file) && read_key(line, "bpp", value))
        request->bpp = (uint16_t)value;
    if (vesa_read_cfg_line(line, file) && read_key(line, "use_lfb", value))
        request->use_lfb = (unsigned)value ? 1 : 0;
    if (vesa_read_cfg_line(line, file) && read_key(line, "use_mtrr_wc", value))
        request->use_mtrr_wc = (uint8_t)value;
    if (vesa_read_cfg_line(line, file) && read_key(line, "use_vsync", value))
        request->use_vsync = (uint8_t)value;
    return complete;
}
