// The few calls of libwayland-client the display layer makes, found at run time in the copy SDL has
// loaded, and the requests they carry. No Wayland header is needed to build this.
#ifndef TALVORIN_WAYLAND_CLIENT_H
#define TALVORIN_WAYLAND_CLIENT_H

#include <cstdint>

struct wl_display;
struct wl_event_queue;
struct wl_proxy;

// libwayland-client's interface description, whose layout is part of its stable ABI.
struct wayland_message {
    const char *name;
    const char *signature;
    const struct wayland_interface **types;
};
struct wayland_interface {
    const char *name;
    int version;
    int method_count;
    const wayland_message *methods;
    int event_count;
    const wayland_message *events;
};

struct wayland_client_t {
    wl_event_queue *(*display_create_queue)(wl_display *);
    void (*event_queue_destroy)(wl_event_queue *);
    void *(*proxy_create_wrapper)(void *);
    void (*proxy_wrapper_destroy)(void *);
    void (*proxy_set_queue)(wl_proxy *, wl_event_queue *);
    wl_proxy *(*proxy_marshal_constructor)(wl_proxy *, uint32_t, const wayland_interface *, ...);
    wl_proxy *(*proxy_marshal_constructor_versioned)(wl_proxy *, uint32_t, const wayland_interface *, uint32_t, ...);
    void (*proxy_marshal)(wl_proxy *, uint32_t, ...);
    int (*proxy_add_listener)(wl_proxy *, void (**)(void), void *);
    void (*proxy_destroy)(wl_proxy *);
    int (*display_prepare_read_queue)(wl_display *, wl_event_queue *);
    int (*display_read_events)(wl_display *);
    void (*display_cancel_read)(wl_display *);
    int (*display_dispatch_queue_pending)(wl_display *, wl_event_queue *);
    int (*display_flush)(wl_display *);
    int (*display_get_fd)(wl_display *);
    const wayland_interface *registry_interface;
    const wayland_interface *callback_interface;
    const wayland_interface *surface_interface;
    const wayland_interface *output_interface;
};

extern wayland_client_t wayland_client;
// The presentation-time protocol's two interfaces (wp_presentation version 1).
extern const wayland_interface wayland_presentation_interface;
extern const wayland_interface wayland_feedback_interface;

// Fills wayland_client from the libwayland-client already in the process: 1 when every call is there.
int wayland_client_load(void);

// Request opcodes of the core and presentation-time protocols.
enum {
    WAYLAND_DISPLAY_SYNC = 0,
    WAYLAND_DISPLAY_GET_REGISTRY = 1,
    WAYLAND_REGISTRY_BIND = 0,
    WAYLAND_SURFACE_FRAME = 3,
    WAYLAND_SURFACE_COMMIT = 6,
    WAYLAND_PRESENTATION_DESTROY = 0,
    WAYLAND_PRESENTATION_FEEDBACK = 1,
};

#endif
