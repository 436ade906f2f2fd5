// The wait for the display's vertical retrace: the display server's vertical blank where it has one.
#include "display.h"
#include "vesa.h"

int vesa_retrace_waits;
// Set once a wait found nothing to wait for or was not answered in time: the rest of the mode's
// waits return at once instead of each taking the bound.
static int retrace_given_up;

void vesa_retrace_start(void)
{
    vesa_retrace_waits = 0;
    retrace_given_up = 0;
}

void vesa_wait_retrace(void)
{
    if (retrace_given_up)
        return;
    if (display_wait_vblank(VESA_RETRACE_BOUND_MS))
        vesa_retrace_waits++;
    else
        retrace_given_up = 1;
}
