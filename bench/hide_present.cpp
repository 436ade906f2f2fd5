// Preloaded into the programs that compare_run.sh times: the X server's Present extension looks
// absent, so the tool's 100 waits for the vertical blank return at once and both programs do the
// same SDL work, which is what the comparison is about. Xvfb cannot switch Present off itself.
#include <dlfcn.h>

#include <xcb/present.h>
#include <xcb/xcb.h>

static const xcb_query_extension_reply_t hide_present_absent = {};

extern "C" const xcb_query_extension_reply_t *xcb_get_extension_data(xcb_connection_t *c, xcb_extension_t *ext)
{
    using real_t = const xcb_query_extension_reply_t *(*)(xcb_connection_t *, xcb_extension_t *);
    static const real_t real = reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "xcb_get_extension_data"));
    if (ext == &xcb_present_id)
        return &hide_present_absent;
    return real ? real(c, ext) : nullptr;
}
