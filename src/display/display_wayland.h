// The display layer over a Wayland compositor, where the compatibility library runs SDL 2 as a native
// Wayland client. Everything is loaded at run time, so the tool needs no Wayland library elsewhere.
#ifndef TALVORIN_DISPLAY_WAYLAND_H
#define TALVORIN_DISPLAY_WAYLAND_H

#include "display.h"

// Attaches to SDL's window when it is a Wayland surface; leaves nothing attached otherwise.
void display_wayland_attach(void);
void display_wayland_detach(void);
// As display_wait_vblank, display_round_trip and display_event_fd; each does nothing unattached.
int display_wayland_wait(int timeout_ms, display_vblank_t *vblank);
void display_wayland_round_trip(void);
int display_wayland_event_fd(void);

#endif
