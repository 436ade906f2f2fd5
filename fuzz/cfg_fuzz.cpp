// libFuzzer target: any bytes as crtc.cfg, read by vesa_set_mode over the SDL double and then
// line by line by vesa_read_cfg_line.
// Input: request width, height, bpp (16 bits each, little-endian), use_lfb, use_vsync,
// use_mtrr_wc (a byte each), then the file's bytes.
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "fake_sdl.h"
#include "fake_trace.h"
#include "fuzz_bytes.h"
#include "vesa.h"

enum { GUARD_BYTES = 64, GUARD_FILL = 0xC3 };

static char cfg_path[4096];
// The double as fake_sdl_reset leaves it; copying it back skips the 16 MB pixel fill each run.
static fake_sdl_t fresh_sdl;
static uint8_t line_area[GUARD_BYTES + VESA_CFG_LINE_SIZE + GUARD_BYTES];

static void fail(const char *what)
{
    fprintf(stderr, "cfg_fuzz: %s\n", what);
    abort();
}

static void remove_cfg(void)
{
    unlink(cfg_path);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    // One file per process, so parallel jobs never share it.
    snprintf(cfg_path, sizeof cfg_path, "%s/talvorin-cfg-fuzz.%ld.cfg", dir, (long)getpid());
    atexit(remove_cfg);
    fake_sdl_reset();
    fresh_sdl = fake_sdl;
    return 0;
}

static void write_cfg(const uint8_t *bytes, size_t size)
{
    FILE *file = fopen(cfg_path, "wb");
    if (!file)
        fail("cannot create the crtc.cfg copy");
    if (size && fwrite(bytes, 1, size, file) != size)
        fail("cannot write the crtc.cfg copy");
    if (fclose(file) != 0)
        fail("cannot write the crtc.cfg copy");
}

// What vesa_set_mode asked of SDL and what it made of the answer.
static void check_set_mode(int result)
{
    const vesa_mode_state_t &mode = vesa_mode_state;
    if (result != VESA_MODE_SET_CFG && result != VESA_ERR_MODE_REFUSED)
        fail("result is neither 0 (file read) nor 4 (mode refused)");
    // Version 20 adapters never allow custom timings.
    if (mode.crtc_allowed != 0)
        fail("crtc_allowed is not 0");
    if (mode.use_mtrr_wc != 0)
        fail("use_mtrr_wc is not 0");
    // Surfaces larger than SDL can size in an int are refused before SDL sees them.
    const uint64_t bytes = mode.bpp ? (mode.bpp + 7u) / 8u : 4u;
    if ((uint64_t)mode.width * mode.height * bytes > (uint64_t)INT_MAX) {
        if (fake_sdl.set_mode_calls != 0 || result != VESA_ERR_MODE_REFUSED || mode.screen || mode.frame_buffer)
            fail("a surface SDL cannot size reached SDL or was not refused");
        return;
    }
    if (fake_sdl.set_mode_calls != 1)
        fail("SDL_SetVideoMode not called exactly once");

    const uint32_t flags = fake_sdl.last_flags;
    if ((flags & (SDL_HWSURFACE | SDL_DOUBLEBUF)) != (SDL_HWSURFACE | SDL_DOUBLEBUF))
        fail("flags lack SDL_HWSURFACE or SDL_DOUBLEBUF");
    if (((flags & SDL_ASYNCBLIT) != 0) != (mode.use_vsync == 0))
        fail("SDL_ASYNCBLIT does not follow use_vsync");
    if (((flags & SDL_HWPALETTE) != 0) != (fake_sdl.last_bpp < 9))
        fail("SDL_HWPALETTE does not follow the depth asked for");

    if (result == VESA_ERR_MODE_REFUSED) {
        if (mode.screen || mode.frame_buffer)
            fail("refused mode left a surface or frame buffer");
        // The request with the file's overrides is what SDL was asked for.
        if (fake_sdl.last_w != mode.width || fake_sdl.last_h != mode.height || fake_sdl.last_bpp != mode.bpp)
            fail("SDL was asked for another mode than the request holds");
        if (((flags & SDL_FULLSCREEN) != 0) != (mode.use_lfb == 1))
            fail("SDL_FULLSCREEN does not follow use_lfb");
        return;
    }
    // The drawing code trusts these: a frame buffer or pitch beyond the surface overruns it.
    const SDL_Surface &surface = fake_sdl.surface;
    if (mode.screen != &surface || mode.frame_buffer != surface.pixels)
        fail("granted mode does not point at the surface");
    if (mode.width != surface.w || mode.height != surface.h || mode.bytes_per_line != surface.pitch)
        fail("granted size or pitch differs from the surface");
    if (mode.use_lfb != ((surface.flags & SDL_FULLSCREEN) ? 1 : 0))
        fail("use_lfb does not say what SDL granted");
}

// Every line handed back fits the 255-byte buffer, and nothing around the buffer is touched.
static void check_line_reader(size_t file_size)
{
    FILE *file = fopen(cfg_path, "r");
    if (!file)
        fail("cannot reopen the crtc.cfg copy");
    memset(line_area, GUARD_FILL, sizeof line_area);
    char *line = reinterpret_cast<char *>(line_area + GUARD_BYTES);
    size_t lines = 0;
    for (;;) {
        int found = vesa_read_cfg_line(line, file);
        for (size_t i = 0; i < GUARD_BYTES; i++) {
            if (line_area[i] != GUARD_FILL || line_area[GUARD_BYTES + VESA_CFG_LINE_SIZE + i] != GUARD_FILL)
                fail("vesa_read_cfg_line wrote outside its 255-byte buffer");
        }
        if (!found)
            break;
        if (!memchr(line, '\0', VESA_CFG_LINE_SIZE))
            fail("line not NUL-terminated within 255 bytes");
        if (line[0] == '\0' || line[0] == ';' || line[0] == '#' || line[0] == '$')
            fail("an empty or comment line was handed back");
        if (strchr(line, '\n'))
            fail("line end handed back as part of the line");
        // Each line takes at least one byte of the file, so more lines than bytes means a loop.
        if (++lines > file_size)
            fail("more lines than the file has bytes");
    }
    fclose(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_bytes in = {data, size, 0};
    fake_sdl = fresh_sdl;
    fake_trace_reset();
    memset(&vesa_mode_state, 0, sizeof vesa_mode_state);
    vesa_mode_state.width = fuzz_u16(&in);
    vesa_mode_state.height = fuzz_u16(&in);
    vesa_mode_state.bpp = fuzz_u16(&in);
    vesa_mode_state.use_lfb = fuzz_u8(&in);
    vesa_mode_state.use_vsync = fuzz_u8(&in);
    vesa_mode_state.use_mtrr_wc = fuzz_u8(&in);

    const uint8_t *cfg = data + in.used;
    const size_t cfg_size = fuzz_left(&in);
    write_cfg(cfg, cfg_size);
    check_set_mode(vesa_set_mode(cfg_path));
    check_line_reader(cfg_size);
    return 0;
}
