// The display server behind the current mode's SDL window, where there is one (X11, or Wayland under
// the compatibility library): its vertical blank, a round trip, its event descriptor, and the end of
// the run when its connection is lost.
#ifndef TALVORIN_DISPLAY_H
#define TALVORIN_DISPLAY_H

#include <cstdint>

// Status of a run whose display connection broke: the same as a library that ended the run early.
enum { DISPLAY_LOST_STATUS = 255 };

// From the first start of SDL on: a broken connection ends the run with DISPLAY_LOST_STATUS, log and
// terminal as they stand, and no further call into SDL or the X libraries. Idempotent.
void display_guard(void);
// Takes the connection and window of the mode just set; without X11 nothing is attached.
void display_attach(void);
// Before SDL stops or sets another mode.
void display_detach(void);

// One vertical blank as the display reported it, with the host's clock around the wait.
struct display_vblank_t {
    int counted;       // the display numbers its frames: counter holds its frame counter
    uint64_t counter;  // the frame counter at this vertical blank
    int64_t time_us;   // when it came, in microseconds on the display's clock
    int64_t asked_ms;  // the host's clock (platform_clock) when the wait was asked
    int64_t ended_ms;  // and when it ended
};

// The next vertical blank of the window's screen: 1 once it has come, with what the display said of
// it in *vblank; 0 when nothing can be waited for (no server, no vertical-blank clock) or none came
// within timeout_ms.
int display_wait_vblank(int timeout_ms, display_vblank_t *vblank);
// Returns once the server has handled every request sent before it; at once without a server.
void display_round_trip(void);
// Becomes readable when the server sends an event to SDL's window; -1 without a server.
int display_event_fd(void);

#endif
