// Opens the requested mode as an SDL surface and describes in the mode state what SDL granted.
#include <climits>
#include <cstdio>
#include <cstring>

#include "display.h"
#include "vesa.h"

static Uint32 surface_flags(const vesa_mode_request_t &request)
{
    Uint32 flags = SDL_HWSURFACE | SDL_DOUBLEBUF;
    if (request.use_vsync == 0)
        flags |= SDL_ASYNCBLIT;
    if (request.bpp < 9)
        flags |= SDL_HWPALETTE;
    if (request.use_lfb == 1)
        flags |= SDL_FULLSCREEN;
    return flags;
}

// What SDL granted, which may differ from what was asked.
static void describe_granted(SDL_Surface *screen, const vesa_mode_request_t &request)
{
    vesa_mode_state_t &mode = vesa_mode_state;
    mode.screen = screen;
    mode.frame_buffer = static_cast<uint8_t *>(screen->pixels);
    mode.use_lfb = (screen->flags & SDL_FULLSCREEN) ? 1 : 0;
    mode.use_vsync = request.use_vsync;
    mode.use_mtrr_wc = 0;
    mode.width = (uint16_t)screen->w;
    mode.height = (uint16_t)screen->h;
    mode.bpp = screen->format->BitsPerPixel;
    mode.bytes_per_pixel = screen->format->BytesPerPixel;
    mode.mode_number = 0;
    // SDL pads rows; addressing them by width would shear the picture.
    mode.bytes_per_line = screen->pitch;
    mode.fb_size = (uint32_t)mode.width * mode.height * mode.bytes_per_pixel;
    mode.aspect = mode.height ? (float)((double)mode.width / (double)mode.height * 0.75) : 0.0f;
}

// SDL 1.2 sizes a surface in int arithmetic (its dummy driver then overruns what it allocated):
// a request above that is refused here, as SDL refuses what it cannot open.
static int surface_too_large(const vesa_mode_request_t &request)
{
    const uint64_t bytes = request.bpp ? (request.bpp + 7u) / 8u : 4u;
    return (uint64_t)request.width * request.height * bytes > (uint64_t)INT_MAX;
}

// SDL's dummy driver allocates width x height x (bpp / 8) bytes, while SDL clears and describes
// (bpp + 7) / 8 bytes a pixel: any depth that is no multiple of 8 overruns (SDL itself refuses those
// below 8 and above 32 anyway).
static int depth_beyond_driver(const vesa_mode_request_t &request)
{
    return request.bpp % 8 != 0 && strcmp(vesa_adapter_info.product_revision, "dummy") == 0;
}

// An SDL 1.2 surface holds its row pitch in 16 bits. A longer row comes back with its length cut to
// the low 16 bits (then 4-byte aligned by the classic library), and the library sizes the pixels by the
// cut pitch while it presents whole rows: the compatibility library reads past them in SDL_Flip.
static int pitch_cut_to_16_bits(const SDL_Surface *screen)
{
    if (!screen->format)
        return 0;
    const uint32_t row = (uint32_t)screen->w * screen->format->BytesPerPixel;
    const uint16_t cut = (uint16_t)row;
    return row > 0xFFFFu && (screen->pitch == cut || screen->pitch == (uint16_t)((cut + 3u) & ~3u));
}

int vesa_set_requested_mode(vesa_mode_request_t *request, const char *path)
{
    memset(&vesa_bank_info, 0, sizeof vesa_bank_info);
    vesa_mode_state.frame_buffer = nullptr;
    display_detach();
    vesa_retrace_start();
    if (vesa_init() != 0)
        return VESA_ERR_DRIVER_INIT;

    int result = VESA_MODE_SET_CFG;
    vesa_mode_state.crtc_allowed = 1;
    FILE *file = path ? vesa_open_cfg(path) : nullptr;
    if (!file) {
        vesa_mode_state.crtc_allowed = 0;
        result = VESA_MODE_SET;
    } else {
        // Custom timings need VBE 3.0.
        if (vesa_adapter_info.version < 30)
            vesa_mode_state.crtc_allowed = 0;
        if (!vesa_read_cfg_into(file, request))
            vesa_mode_state.crtc_allowed = 0;
        fclose(file);
    }
    // Write-combining is never set on top of SDL.
    request->use_mtrr_wc = 0;
    vesa_mode_state.use_mtrr_wc = 0;

    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_Init(SDL_INIT_VIDEO) < 0) {
        printf("Unable to init SDL: %s\n", SDL_GetError());
        return VESA_ERR_SDL_INIT;
    }
    SDL_Surface *screen = surface_too_large(*request) || depth_beyond_driver(*request)
                              ? nullptr
                              : SDL_SetVideoMode(request->width, request->height, request->bpp,
                                                 surface_flags(*request));
    if (!screen || pitch_cut_to_16_bits(screen) || vesa_format_setup(screen) != 0) {
        vesa_mode_state.screen = nullptr;
        return VESA_ERR_MODE_REFUSED;
    }
    describe_granted(screen, *request);
    display_attach();
    return result;
}
