// libwayland-client found at run time: only the copy SDL already loaded counts (a second copy could not
// use SDL's connection), so a machine without Wayland needs no Wayland library at all.
#include "wayland_client.h"

#include <cstring>

#include <dlfcn.h>

wayland_client_t wayland_client;

// Filled from libwayland-client's own interfaces once it is found: wl_surface, the feedback, wl_output.
static const wayland_interface *wayland_types[3] = {nullptr, &wayland_feedback_interface, nullptr};
// For the arguments that name no object.
static const wayland_interface *wayland_no_types[7];

static const wayland_message wayland_presentation_requests[] = {
    {"destroy", "", wayland_no_types},
    {"feedback", "on", wayland_types},
};
static const wayland_message wayland_presentation_events[] = {
    {"clock_id", "u", wayland_no_types},
};
const wayland_interface wayland_presentation_interface = {
    "wp_presentation", 1, 2, wayland_presentation_requests, 1, wayland_presentation_events,
};

static const wayland_message wayland_feedback_events[] = {
    {"sync_output", "o", wayland_types + 2},
    {"presented", "uuuuuuu", wayland_no_types},
    {"discarded", "", wayland_no_types},
};
const wayland_interface wayland_feedback_interface = {
    "wp_presentation_feedback", 1, 0, nullptr, 3, wayland_feedback_events,
};

// Where each symbol's address goes: a function pointer or an interface pointer of wayland_client.
struct wayland_symbol_t {
    const char *name;
    void *slot;
};

int wayland_client_load(void)
{
    void *lib = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return 0;
    wayland_client_t &c = wayland_client;
    const wayland_symbol_t symbols[] = {
        {"wl_display_create_queue", &c.display_create_queue},
        {"wl_event_queue_destroy", &c.event_queue_destroy},
        {"wl_proxy_create_wrapper", &c.proxy_create_wrapper},
        {"wl_proxy_wrapper_destroy", &c.proxy_wrapper_destroy},
        {"wl_proxy_set_queue", &c.proxy_set_queue},
        {"wl_proxy_marshal_constructor", &c.proxy_marshal_constructor},
        {"wl_proxy_marshal_constructor_versioned", &c.proxy_marshal_constructor_versioned},
        {"wl_proxy_marshal", &c.proxy_marshal},
        {"wl_proxy_add_listener", &c.proxy_add_listener},
        {"wl_proxy_destroy", &c.proxy_destroy},
        {"wl_display_prepare_read_queue", &c.display_prepare_read_queue},
        {"wl_display_read_events", &c.display_read_events},
        {"wl_display_cancel_read", &c.display_cancel_read},
        {"wl_display_dispatch_queue_pending", &c.display_dispatch_queue_pending},
        {"wl_display_flush", &c.display_flush},
        {"wl_display_get_fd", &c.display_get_fd},
        {"wl_registry_interface", &c.registry_interface},
        {"wl_callback_interface", &c.callback_interface},
        {"wl_surface_interface", &c.surface_interface},
        {"wl_output_interface", &c.output_interface},
    };
    for (const wayland_symbol_t &s : symbols) {
        void *address = dlsym(lib, s.name);
        if (!address)
            return 0;
        memcpy(s.slot, &address, sizeof address);
    }
    wayland_types[0] = c.surface_interface;
    wayland_types[2] = c.output_interface;
    return 1;
}
