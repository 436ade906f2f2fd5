// The display layer over X11: SDL's own connections, from SDL_GetWMInfo, and the Present extension's
// vertical-blank clock on SDL's window. A window that is no X11 one may be a Wayland surface.
#include "display.h"
#include "display_wayland.h"

#include <cstdlib>

#include <poll.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/present.h>

#include "platform.h"

// The connection SDL reads events from and that owns the window, and the one it draws on (SDL 1.2
// may open a second connection for drawing).
static Display *display_events;
static Display *display_frames;
static xcb_connection_t *display_xcb;
static xcb_window_t display_window;
// The Present event context on the window; null when the server has no vertical-blank clock.
static xcb_special_event_t *display_present;
static uint32_t display_present_context;
static uint32_t display_serial;

[[noreturn]] static void display_lost(void)
{
    platform_abandon(DISPLAY_LOST_STATUS, "ERROR: connection to the display lost\n");
}

// Xlib ends the process with exit() when this returns, and exit handlers would call SDL in mid-call.
static int display_on_io_error(Display *)
{
    display_lost();
}

void display_guard(void)
{
    XSetIOErrorHandler(display_on_io_error);
}

// The bound and poll() count milliseconds, the platform's clock too.
static_assert(PLATFORM_CLOCKS_PER_SEC == 1000, "the platform clock counts milliseconds");

static void display_check(void)
{
    if (display_xcb && xcb_connection_has_error(display_xcb))
        display_lost();
}

static void display_start_present(void)
{
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(display_xcb, &xcb_present_id);
    if (!ext || !ext->present)
        return;
    xcb_present_query_version_reply_t *version = xcb_present_query_version_reply(
        display_xcb, xcb_present_query_version(display_xcb, XCB_PRESENT_MAJOR_VERSION, XCB_PRESENT_MINOR_VERSION),
        nullptr);
    display_check();
    if (!version)
        return;
    free(version);
    display_present_context = xcb_generate_id(display_xcb);
    xcb_generic_error_t *error = xcb_request_check(
        display_xcb, xcb_present_select_input_checked(display_xcb, display_present_context, display_window,
                                                      XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY));
    display_check();
    if (error) {
        free(error);
        return;
    }
    display_present = xcb_register_for_special_xge(display_xcb, &xcb_present_id, display_present_context, nullptr);
}

void display_attach(void)
{
    display_detach();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) {
        display_wayland_attach();
        return;
    }
    display_events = info.info.x11.display;
    display_frames = info.info.x11.gfxdisplay ? info.info.x11.gfxdisplay : display_events;
    display_window = (xcb_window_t)info.info.x11.window;
    display_xcb = XGetXCBConnection(display_events);
    if (display_xcb && display_window)
        display_start_present();
}

void display_detach(void)
{
    display_wayland_detach();
    if (display_present) {
        display_check();
        xcb_present_select_input(display_xcb, display_present_context, display_window, 0);
        xcb_unregister_for_special_event(display_xcb, display_present);
        xcb_flush(display_xcb);
    }
    display_present = nullptr;
    display_events = nullptr;
    display_frames = nullptr;
    display_xcb = nullptr;
    display_window = 0;
}

// Takes the events that have come for the context; 1 when the notification of `serial` is among them,
// with its frame counter and time.
static int display_notified(uint32_t serial, display_vblank_t *vblank)
{
    int done = 0;
    xcb_generic_event_t *event;
    while ((event = xcb_poll_for_special_event(display_xcb, display_present)) != nullptr) {
        const xcb_present_complete_notify_event_t *notify =
            reinterpret_cast<const xcb_present_complete_notify_event_t *>(event);
        if (notify->event_type == XCB_PRESENT_COMPLETE_NOTIFY && notify->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC &&
            notify->serial == serial) {
            vblank->counted = 1;
            vblank->counter = notify->msc;
            vblank->time_us = (int64_t)notify->ust;
            done = 1;
        }
        free(event);
    }
    return done;
}

int display_wait_vblank(int timeout_ms, display_vblank_t *vblank)
{
    if (!display_present)
        return display_wayland_wait(timeout_ms, vblank);
    const uint32_t serial = ++display_serial;
    vblank->asked_ms = platform_clock();
    // Divisor 1, remainder 0: the first frame counter value after the current one.
    xcb_present_notify_msc(display_xcb, display_window, serial, 0, 1, 0);
    xcb_flush(display_xcb);
    const int64_t deadline = vblank->asked_ms + timeout_ms;
    for (;;) {
        if (display_notified(serial, vblank)) {
            vblank->ended_ms = platform_clock();
            return 1;
        }
        display_check();
        const int64_t left = deadline - platform_clock();
        if (left <= 0)
            return 0;
        struct pollfd p = {xcb_get_file_descriptor(display_xcb), POLLIN, 0};
        poll(&p, 1, (int)left);
    }
}

void display_round_trip(void)
{
    if (display_frames)
        XSync(display_frames, False);
    else
        display_wayland_round_trip();
}

int display_event_fd(void)
{
    return display_events ? ConnectionNumber(display_events) : display_wayland_event_fd();
}
