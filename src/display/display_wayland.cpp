// The display layer over Wayland: the compatibility library's SDL 2 window gives the wl_display and
// the tool's wl_surface; the compositor's presentation feedback (or, without it, frame callbacks) on
// that surface is the vertical blank. Everything runs on a queue of its own, so SDL's events are
// never dispatched here.
#include "display_wayland.h"

#include <cstring>

#include <dlfcn.h>
#include <poll.h>

#include "platform.h"
#include "wayland_client.h"

// SDL 2's window-manager record, as far as it is read here; the union is larger in every SDL 2.
struct wayland_sdl_wminfo_t {
    uint8_t version[3];
    int subsystem;
    union {
        struct {
            wl_display *display;
            wl_proxy *surface;
        } wl;
        uint8_t dummy[256];
    } info;
};
enum { WAYLAND_SDL_SYSWM_WAYLAND = 6 };
// Attaching, and the round trip after the frame-rate loop, wait no longer than a retrace wait may.
enum { WAYLAND_BOUND_MS = 1000 };

static wl_display *wayland_display;
static wl_event_queue *wayland_queue;
static wl_proxy *wayland_display_wrapper;
static wl_proxy *wayland_surface_wrapper;
static wl_proxy *wayland_registry;
static wl_proxy *wayland_presentation;
// The feedback or frame callback of the wait under way; it outlives a wait that ran out of time.
static wl_proxy *wayland_pending;

// What the pending request's answer said.
static struct {
    int done;
    int presented;
    int counted;
    uint64_t counter;
    int64_t time_us;
} wayland_answer;

[[noreturn]] static void wayland_lost(void)
{
    platform_abandon(DISPLAY_LOST_STATUS, "ERROR: connection to the display lost\n");
}

// SDL 2 lives in the compatibility library's own namespace: its window and record are asked of it there.
static int wayland_sdl_surface(wl_display **display, wl_proxy **surface)
{
    void *(*get_window)(void) = reinterpret_cast<void *(*)(void)>(dlsym(RTLD_DEFAULT, "SDL12COMPAT_GetWindow"));
    if (!get_window)
        return 0;
    void *window = get_window();
    void *sdl2 = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!window || !sdl2)
        return 0;
    void (*get_version)(uint8_t *) = reinterpret_cast<void (*)(uint8_t *)>(dlsym(sdl2, "SDL_GetVersion"));
    int (*get_info)(void *, wayland_sdl_wminfo_t *) =
        reinterpret_cast<int (*)(void *, wayland_sdl_wminfo_t *)>(dlsym(sdl2, "SDL_GetWindowWMInfo"));
    if (!get_version || !get_info)
        return 0;
    wayland_sdl_wminfo_t info;
    memset(&info, 0, sizeof info);
    // The version of the SDL 2 that answers: every SDL 2 accepts its own.
    get_version(info.version);
    if (!get_info(window, &info) || info.subsystem != WAYLAND_SDL_SYSWM_WAYLAND || !info.info.wl.display ||
        !info.info.wl.surface)
        return 0;
    *display = info.info.wl.display;
    *surface = info.info.wl.surface;
    return 1;
}

// Dispatches the queue until the pending request is answered (1) or the deadline passes (0).
static int wayland_dispatch_until(int64_t deadline)
{
    const wayland_client_t &c = wayland_client;
    for (;;) {
        if (c.display_dispatch_queue_pending(wayland_display, wayland_queue) < 0)
            wayland_lost();
        if (wayland_answer.done)
            return 1;
        const int64_t left = deadline - platform_clock();
        if (left <= 0)
            return 0;
        if (c.display_prepare_read_queue(wayland_display, wayland_queue) != 0)
            continue;
        c.display_flush(wayland_display);
        struct pollfd p = {c.display_get_fd(wayland_display), POLLIN, 0};
        if (poll(&p, 1, (int)left) > 0) {
            if (c.display_read_events(wayland_display) < 0)
                wayland_lost();
        } else {
            c.display_cancel_read(wayland_display);
        }
    }
}

static void wayland_drop_pending(void)
{
    if (wayland_pending)
        wayland_client.proxy_destroy(wayland_pending);
    wayland_pending = nullptr;
    memset(&wayland_answer, 0, sizeof wayland_answer);
}

static void wayland_on_global(void *, wl_proxy *registry, uint32_t name, const char *interface, uint32_t)
{
    if (!wayland_presentation && strcmp(interface, wayland_presentation_interface.name) == 0)
        wayland_presentation = wayland_client.proxy_marshal_constructor_versioned(
            registry, WAYLAND_REGISTRY_BIND, &wayland_presentation_interface, 1u, name,
            wayland_presentation_interface.name, 1u, nullptr);
}

static void wayland_on_global_remove(void *, wl_proxy *, uint32_t) {}

static void wayland_on_done(void *, wl_proxy *, uint32_t time_ms)
{
    wayland_answer.done = 1;
    wayland_answer.presented = 1;
    wayland_answer.time_us = (int64_t)time_ms * 1000;
}

static void wayland_on_sync_output(void *, wl_proxy *, wl_proxy *) {}

static void wayland_on_presented(void *, wl_proxy *, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec, uint32_t,
                                 uint32_t seq_hi, uint32_t seq_lo, uint32_t)
{
    const uint64_t seq = (uint64_t)seq_hi << 32 | seq_lo;
    wayland_answer.done = 1;
    wayland_answer.presented = 1;
    // A display with no frame counter reports 0.
    wayland_answer.counted = seq != 0;
    wayland_answer.counter = seq;
    wayland_answer.time_us = (int64_t)(((uint64_t)sec_hi << 32 | sec_lo) * 1000000u + nsec / 1000u);
}

static void wayland_on_discarded(void *, wl_proxy *)
{
    wayland_answer.done = 1;
}

typedef void (*wayland_handler)(void);
static wayland_handler wayland_registry_listener[] = {
    reinterpret_cast<wayland_handler>(wayland_on_global),
    reinterpret_cast<wayland_handler>(wayland_on_global_remove),
};
static wayland_handler wayland_callback_listener[] = {
    reinterpret_cast<wayland_handler>(wayland_on_done),
};
static wayland_handler wayland_feedback_listener[] = {
    reinterpret_cast<wayland_handler>(wayland_on_sync_output),
    reinterpret_cast<wayland_handler>(wayland_on_presented),
    reinterpret_cast<wayland_handler>(wayland_on_discarded),
};

// A wl_display.sync on the queue: answered once the compositor has handled every earlier request.
static int wayland_sync(void)
{
    wayland_drop_pending();
    wayland_pending = wayland_client.proxy_marshal_constructor(wayland_display_wrapper, WAYLAND_DISPLAY_SYNC,
                                                               wayland_client.callback_interface, nullptr);
    if (!wayland_pending)
        return 0;
    wayland_client.proxy_add_listener(wayland_pending, wayland_callback_listener, nullptr);
    const int done = wayland_dispatch_until(platform_clock() + WAYLAND_BOUND_MS);
    wayland_drop_pending();
    return done;
}

void display_wayland_attach(void)
{
    display_wayland_detach();
    wl_display *display;
    wl_proxy *surface;
    if (!wayland_sdl_surface(&display, &surface) || !wayland_client_load())
        return;
    const wayland_client_t &c = wayland_client;
    wayland_display = display;
    wayland_queue = c.display_create_queue(display);
    wayland_display_wrapper = static_cast<wl_proxy *>(c.proxy_create_wrapper(display));
    wayland_surface_wrapper = static_cast<wl_proxy *>(c.proxy_create_wrapper(surface));
    if (!wayland_queue || !wayland_display_wrapper || !wayland_surface_wrapper) {
        display_wayland_detach();
        return;
    }
    c.proxy_set_queue(wayland_display_wrapper, wayland_queue);
    c.proxy_set_queue(wayland_surface_wrapper, wayland_queue);
    wayland_registry = c.proxy_marshal_constructor(wayland_display_wrapper, WAYLAND_DISPLAY_GET_REGISTRY,
                                                   c.registry_interface, nullptr);
    if (wayland_registry)
        c.proxy_add_listener(wayland_registry, wayland_registry_listener, nullptr);
    // The registry's globals arrive before the answer to this.
    if (!wayland_registry || !wayland_sync())
        display_wayland_detach();
}

void display_wayland_detach(void)
{
    if (!wayland_display)
        return;
    const wayland_client_t &c = wayland_client;
    wayland_drop_pending();
    if (wayland_presentation) {
        c.proxy_marshal(wayland_presentation, WAYLAND_PRESENTATION_DESTROY);
        c.proxy_destroy(wayland_presentation);
    }
    if (wayland_registry)
        c.proxy_destroy(wayland_registry);
    if (wayland_surface_wrapper)
        c.proxy_wrapper_destroy(wayland_surface_wrapper);
    if (wayland_display_wrapper)
        c.proxy_wrapper_destroy(wayland_display_wrapper);
    c.display_flush(wayland_display);
    if (wayland_queue)
        c.event_queue_destroy(wayland_queue);
    wayland_presentation = nullptr;
    wayland_registry = nullptr;
    wayland_surface_wrapper = nullptr;
    wayland_display_wrapper = nullptr;
    wayland_queue = nullptr;
    wayland_display = nullptr;
}

int display_wayland_wait(int timeout_ms, display_vblank_t *vblank)
{
    if (!wayland_display)
        return 0;
    const wayland_client_t &c = wayland_client;
    wayland_drop_pending();
    vblank->asked_ms = platform_clock();
    if (wayland_presentation) {
        wayland_pending = c.proxy_marshal_constructor(wayland_presentation, WAYLAND_PRESENTATION_FEEDBACK,
                                                      &wayland_feedback_interface, wayland_surface_wrapper, nullptr);
        if (wayland_pending)
            c.proxy_add_listener(wayland_pending, wayland_feedback_listener, nullptr);
    } else {
        wayland_pending = c.proxy_marshal_constructor(wayland_surface_wrapper, WAYLAND_SURFACE_FRAME,
                                                      c.callback_interface, nullptr);
        if (wayland_pending)
            c.proxy_add_listener(wayland_pending, wayland_callback_listener, nullptr);
    }
    if (!wayland_pending)
        return 0;
    // The feedback and the callback belong to the surface's next update; one without new content
    // still asks the compositor for its next frame.
    c.proxy_marshal(wayland_surface_wrapper, WAYLAND_SURFACE_COMMIT);
    if (!wayland_dispatch_until(vblank->asked_ms + timeout_ms) || !wayland_answer.presented)
        return 0;
    vblank->ended_ms = platform_clock();
    vblank->counted = wayland_answer.counted;
    vblank->counter = wayland_answer.counter;
    vblank->time_us = wayland_answer.time_us;
    wayland_drop_pending();
    return 1;
}

void display_wayland_round_trip(void)
{
    if (wayland_display)
        wayland_sync();
}

int display_wayland_event_fd(void)
{
    return wayland_display ? wayland_client.display_get_fd(wayland_display) : -1;
}
