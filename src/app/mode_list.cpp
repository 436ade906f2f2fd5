// The adapter's numbered modes as the log lists them.
#include "talvorin.h"

#include "vesa.h"

// Modes narrower than 320 pixels or below 8 bits per pixel are listed but cannot be tested.
static int talvorin_mode_supported(const vesa_mode_entry *entry)
{
    return entry->bpp >= 8 && entry->width >= 320;
}

void talvorin_log_mode_list(FILE *log, const vesa_mode_entry *list, uint16_t count)
{
    for (int i = 0; i < (int)count; i++) {
        const vesa_mode_entry *entry = &list[i];
        fprintf(log, "%s#%d = %03Xh - %ux%u/%u%s\n", i <= 9 ? " " : "", i, (unsigned)entry->mode_number,
                (unsigned)entry->width, (unsigned)entry->height, (unsigned)entry->bpp,
                talvorin_mode_supported(entry) ? "" : " (unsupported by Quelmar)");
    }
}
