// The entries for callers that still keep the request in the mode state's first fields.
#include "vesa.h"

// Copies the six request fields out of the mode state, runs the request-based reader or mode
// setter on the copy, and copies them back.
static vesa_mode_request_t request_from_state(void)
{
    const vesa_mode_state_t &m = vesa_mode_state;
    vesa_mode_request_t request = {m.width, m.height, m.bpp, m.use_lfb, m.use_vsync, m.use_mtrr_wc};
    return request;
}

static void request_to_state(const vesa_mode_request_t &request)
{
    vesa_mode_state_t &m = vesa_mode_state;
    m.width = request.width;
    m.height = request.height;
    m.bpp = request.bpp;
    m.use_lfb = request.use_lfb;
    m.use_vsync = request.use_vsync;
    m.use_mtrr_wc = request.use_mtrr_wc;
}

int vesa_read_cfg(FILE *file)
{
    // Starting from the state's values keeps the old setting for each line that is absent or does
    // not parse.
    vesa_mode_request_t request = request_from_state();
    const int complete = vesa_read_cfg_into(file, &request);
    request_to_state(request);
    return complete;
}

int vesa_set_mode(const char *path)
{
    vesa_mode_request_t request = request_from_state();
    const int result = vesa_set_requested_mode(&request, path);
    // After a successful set these fields hold what SDL granted; copying the request back replaces
    // that.
    if (result > VESA_MODE_SET)
        request_to_state(request);
    return result;
}
