// Scriptable double of the display server behind SDL's window. Reset it before each test.
#ifndef TALVORIN_FAKE_DISPLAY_H
#define TALVORIN_FAKE_DISPLAY_H

#include "display.h"

struct fake_display_t {
    // Script.
    int server;        // a display server is attached with the mode (an event descriptor, round trips)
    int vblank;        // it has a vertical-blank clock
    int answered;      // with one: this many waits are answered, the later ones never (-1: all)
    int event_fd;      // what display_event_fd gives while attached
    // What answered wait number `wait` (from 0) reports. Unset: a display whose frames, counted one a
    // wait, evenly fill the time from the last platform_clock reading to the next one scripted over
    // FAKE_DISPLAY_SPREAD waits, the host's clock agreeing.
    void (*frame)(int wait, display_vblank_t *vblank);

    // Record.
    int attached;
    int guard_calls;
    int attach_calls;
    int detach_calls;
    int waits;         // vertical-blank waits asked for
    int waits_answered;
    int longest_wait_ms; // the largest bound a wait was given
    int round_trips;
};

extern fake_display_t fake_display;

enum { FAKE_DISPLAY_SPREAD = 100 };

// No display server (SDL's dummy driver).
void fake_display_reset(void);
// A server whose vertical blanks all come: X11 with Present.
void fake_display_with_vblank(void);

#endif
