// The SDL entry points, defined here so tests link no real SDL.
#include "fake_sdl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL_syswm.h>

#include "fake_platform.h"
#include "fake_trace.h"

fake_sdl_t fake_sdl;
uint8_t fake_sdl_pixels[FAKE_SDL_PIXEL_BYTES];

static SDL_VideoInfo fake_video_info;
static char fake_named_driver[64];
static SDL_version fake_version;
// Hash of the surface's bytes when it was last left unlocked; 0: nothing to compare.
static uint64_t fake_unlocked_hash;

// Counts whole rows including their padding. A negative height is taken as 0, because the cast to
// size_t would turn it into a huge length.
static size_t fake_surface_bytes(void)
{
    return (size_t)fake_sdl.surface.pitch * (size_t)(fake_sdl.surface.h > 0 ? fake_sdl.surface.h : 0);
}

static uint64_t fake_hash_pixels(void)
{
    uint64_t h = 1469598103934665603ull;
    const size_t n = fake_surface_bytes();
    for (size_t i = 0; i < n; i++)
        h = (h ^ fake_sdl_pixels[i]) * 1099511628211ull;
    // The lowest bit is forced on so that no picture hashes to 0, the value that means there is
    // nothing to compare.
    return h | 1;
}

// Drawing between an unlock and the next lock shows as changed bytes at the next SDL call.
static void fake_check_unlocked(void)
{
    if (fake_unlocked_hash && fake_sdl.lock_depth == 0 && fake_hash_pixels() != fake_unlocked_hash)
        fake_sdl.unlocked_writes++;
    // The changed picture becomes the new reference, so one stray write is counted once and not
    // again at each later call.
    if (fake_sdl.lock_depth == 0 && fake_unlocked_hash)
        fake_unlocked_hash = fake_hash_pixels();
}

// The masks SDL 1.2 gives a surface of each depth on a 24-bit screen.
static void fake_default_masks(int depth, uint32_t mask[3])
{
    // Depths not listed, such as the palette depth 8, keep zero masks.
    mask[0] = mask[1] = mask[2] = 0;
    if (depth == 15) {
        mask[0] = 0x7C00;
        mask[1] = 0x03E0;
        mask[2] = 0x001F;
    } else if (depth == 16) {
        mask[0] = 0xF800;
        mask[1] = 0x07E0;
        mask[2] = 0x001F;
    } else if (depth == 24 || depth == 32) {
        mask[0] = 0xFF0000;
        mask[1] = 0x00FF00;
        mask[2] = 0x0000FF;
    }
}

void fake_sdl_reset(void)
{
    memset(&fake_sdl, 0, sizeof fake_sdl);
    fake_sdl.driver_name = "fake";
    // Neither 0 nor 1, so SDL_SetVideoMode leaves the full-screen flag as the caller asked for it.
    fake_sdl.grant_fullscreen = -1;
    fake_sdl.error = "fake error";
    fake_sdl.linked_patch = 15;
    // Non-zero bytes make a surface nobody cleared visible: SDL_SetColors looks for them.
    memset(fake_sdl_pixels, 0xA5, sizeof fake_sdl_pixels);
    fake_unlocked_hash = 0;
}

extern "C" {

// The scripted outcomes are tried in a fixed order: process exit, driver list, failure from a
// given call on, a countdown of failures, then the plain result. The call is counted before all of
// them.
int SDL_Init(Uint32 flags)
{
    fake_trace_add("SDL_Init");
    fake_sdl.init_calls++;
    const char *named = fake_platform_getenv("SDL_VIDEODRIVER");
    if (!named)
        fake_sdl.unnamed_init_calls++;
    if (fake_sdl.init_exits_with)
        exit(fake_sdl.init_exits_with);
    // The name is matched against the list only while video is not running, so a repeated init
    // keeps its driver.
    if (fake_sdl.drivers && named && !fake_sdl.running) {
        // A whole word of the list, as SDL matches driver names.
        const size_t n = strlen(named);
        const char *at = fake_sdl.drivers;
        while ((at = strstr(at, named)) != nullptr) {
            // With the list "fbcon fb" and the name "fb", the match at 0 is rejected because 'c'
            // follows it, and the one at 6 is accepted.
            if ((at == fake_sdl.drivers || at[-1] == ' ') && (at[n] == ' ' || at[n] == '\0'))
                break;
            at++;
        }
        if (n == 0 || !at) {
            fake_sdl.error = "No available video device";
            return -1;
        }
        // Copied because the environment slot can be rewritten or freed later, while driver_name
        // has to stay readable.
        snprintf(fake_named_driver, sizeof fake_named_driver, "%s", named);
        fake_sdl.driver_name = fake_named_driver;
    }
    // Calls count from 1: a value of 3 lets two calls past this point and stops the third and all
    // later ones.
    if (fake_sdl.init_fail_from > 0 && fake_sdl.init_calls >= fake_sdl.init_fail_from)
        return -1;
    // Each failure uses up one, so a caller that retries gets through once they are spent.
    if (fake_sdl.init_failures > 0) {
        fake_sdl.init_failures--;
        return -1;
    }
    if (fake_sdl.init_result < 0)
        return fake_sdl.init_result;
    // An init without the video flag succeeds but leaves video marked as not running.
    if (flags & SDL_INIT_VIDEO)
        fake_sdl.running = 1;
    return fake_sdl.init_result;
}

Uint32 SDL_WasInit(Uint32 flags)
{
    fake_sdl.was_init_calls++;
    if (fake_sdl.was_init_off)
        return 0;
    return fake_sdl.running ? (flags & SDL_INIT_VIDEO) : 0;
}

const SDL_VideoInfo *SDL_GetVideoInfo(void)
{
    memset(&fake_video_info, 0, sizeof fake_video_info);
    fake_video_info.video_mem = fake_sdl.video_mem_kb;
    // Until a mode was asked for and a screen depth scripted, vfmt stays null from the memset
    // above.
    if (fake_sdl.set_mode_calls && fake_sdl.screen_bpp) {
        // The display's own surface: the granted one itself when the layouts agree, as SDL has it.
        SDL_PixelFormat &f = fake_sdl.screen_format;
        memset(&f, 0, sizeof f);
        f.BitsPerPixel = (Uint8)fake_sdl.screen_bpp;
        // Rounds bits up to whole bytes: 15 bits give (15 + 7) / 8 = 2.
        f.BytesPerPixel = (Uint8)((fake_sdl.screen_bpp + 7) / 8);
        f.Rmask = fake_sdl.screen_mask[0];
        f.Gmask = fake_sdl.screen_mask[1];
        f.Bmask = fake_sdl.screen_mask[2];
        const SDL_PixelFormat &g = fake_sdl.format;
        const bool same = g.BitsPerPixel == f.BitsPerPixel && g.Rmask == f.Rmask && g.Gmask == f.Gmask &&
                          g.Bmask == f.Bmask;
        // A caller can compare this pointer with the surface's format to learn whether the layouts
        // agree.
        fake_video_info.vfmt = same ? &fake_sdl.format : &f;
    }
    return &fake_video_info;
}

const SDL_version *SDL_Linked_Version(void)
{
    fake_version.major = 1;
    fake_version.minor = 2;
    fake_version.patch = (Uint8)fake_sdl.linked_patch;
    return &fake_version;
}

char *SDL_VideoDriverName(char *namebuf, int maxlen)
{
    fake_sdl.driver_name_maxlen = maxlen;
    if (!fake_sdl.driver_name || maxlen <= 0)
        return nullptr;
    snprintf(namebuf, (size_t)maxlen, "%s", fake_sdl.driver_name);
    return namebuf;
}

SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
    fake_trace_add("SDL_SetVideoMode");
    fake_sdl.set_mode_calls++;
    // The request is recorded before the grants below replace its values, so a test sees what was
    // asked for and not what was given.
    fake_sdl.last_w = width;
    fake_sdl.last_h = height;
    fake_sdl.last_bpp = bpp;
    fake_sdl.last_flags = flags;
    if (fake_sdl.grant_w)
        width = fake_sdl.grant_w;
    if (fake_sdl.grant_h)
        height = fake_sdl.grant_h;
    int depth = fake_sdl.grant_bpp ? fake_sdl.grant_bpp : bpp;
    int bytes = (depth + 7) / 8;
    // Rows are padded to a multiple of 4 bytes: 321 pixels of 3 bytes are 963, which becomes 964.
    long pitch = fake_sdl.pitch_override ? fake_sdl.pitch_override : (((long)width * bytes + 3) & ~3L);
    // Takes precedence over pitch_override and wraps without padding: 20000 pixels of 4 bytes are
    // 80000, which leaves 14464.
    if (fake_sdl.pitch_16_bits)
        pitch = (Uint16)(width * bytes);
    // The pitch must fit the surface's 16-bit field and the rows must fit the pixel array. A
    // refusal returns before the format and surface are touched, so those of the previous mode
    // stay as they were.
    if (fake_sdl.refuse_mode || width <= 0 || height <= 0 || bytes <= 0 || pitch > 65535 ||
        pitch * height > (long)FAKE_SDL_PIXEL_BYTES)
        return nullptr;

    memset(&fake_sdl.format, 0, sizeof fake_sdl.format);
    fake_sdl.format.BitsPerPixel = (Uint8)depth;
    fake_sdl.format.BytesPerPixel = (Uint8)bytes;
    uint32_t mask[3];
    fake_default_masks(depth, mask);
    if (fake_sdl.grant_masks)
        memcpy(mask, fake_sdl.mask, sizeof mask);
    fake_sdl.format.Rmask = mask[0];
    fake_sdl.format.Gmask = mask[1];
    fake_sdl.format.Bmask = mask[2];
    // Deeper modes keep the null palette pointer from the memset.
    if (depth <= 8) {
        fake_sdl.palette.ncolors = 256;
        fake_sdl.palette.colors = fake_sdl.palette_colors;
        fake_sdl.format.palette = &fake_sdl.palette;
    }
    memset(&fake_sdl.surface, 0, sizeof fake_sdl.surface);
    Uint32 granted = flags;
    if (fake_sdl.grant_fullscreen == 0)
        granted &= ~(Uint32)SDL_FULLSCREEN;
    else if (fake_sdl.grant_fullscreen == 1)
        granted |= SDL_FULLSCREEN;
    // SDL_MUSTLOCK looks at these flags; without them the surface can be drawn on unlocked.
    if (fake_sdl.no_lock)
        granted &= ~(Uint32)(SDL_HWSURFACE | SDL_ASYNCBLIT);
    fake_sdl.surface.flags = granted;
    fake_sdl.surface.format = &fake_sdl.format;
    fake_sdl.surface.w = width;
    fake_sdl.surface.h = height;
    fake_sdl.surface.pitch = (Uint16)pitch;
    fake_sdl.surface.pixels = fake_sdl_pixels;
    fake_sdl.lock_depth = 0;
    // Tracking is switched on or off here for the whole mode: with 0 the later checks do nothing,
    // even if track_locking is set afterwards.
    fake_unlocked_hash = fake_sdl.track_locking ? fake_hash_pixels() : 0;
    return &fake_sdl.surface;
}

int SDL_LockSurface(SDL_Surface *surface)
{
    fake_trace_add("SDL_LockSurface");
    fake_sdl.lock_calls++;
    (void)surface;
    // Must come before the depth goes up, since the check ignores a locked surface and would miss
    // writes made before this lock.
    fake_check_unlocked();
    // A failed lock is counted in lock_calls but does not raise the depth.
    if (fake_sdl.lock_result < 0)
        return fake_sdl.lock_result;
    fake_sdl.lock_depth++;
    // The pointer stays null until the next unlock or mode switch puts it back.
    if (fake_sdl.lock_loses_pixels)
        fake_sdl.surface.pixels = nullptr;
    return 0;
}

void SDL_UnlockSurface(SDL_Surface *surface)
{
    fake_trace_add("SDL_UnlockSurface");
    fake_sdl.unlock_calls++;
    (void)surface;
    fake_sdl.surface.pixels = fake_sdl_pixels;
    // Only the outermost unlock takes a new reference hash, which accepts everything drawn under
    // the lock. An unlock without a lock leaves the depth at 0.
    if (fake_sdl.lock_depth > 0 && --fake_sdl.lock_depth == 0 && fake_unlocked_hash)
        fake_unlocked_hash = fake_hash_pixels();
}

int SDL_SetColors(SDL_Surface *surface, SDL_Color *colors, int firstcolor, int ncolors)
{
    fake_trace_add("SDL_SetColors");
    fake_sdl.colors_surface = surface;
    fake_sdl.set_colors_calls++;
    fake_check_unlocked();
    // Stops at the first non-zero byte, so colors_uncleared rises by at most one per call, however
    // much of the surface is dirty.
    for (size_t i = 0; i < fake_surface_bytes(); i++) {
        if (fake_sdl_pixels[i]) {
            fake_sdl.colors_uncleared++;
            break;
        }
    }
    fake_sdl.colors_first = firstcolor;
    fake_sdl.colors_count = ncolors;
    // At most 256 colours are kept, stored from index 0 whatever firstcolor is; colors_count still
    // holds the number asked for.
    for (int i = 0; i < ncolors && i < 256; i++)
        fake_sdl.colors[i] = colors[i];
    return 1;
}

int SDL_Flip(SDL_Surface *screen)
{
    fake_trace_add("SDL_Flip");
    fake_sdl.flip_surface = screen;
    fake_sdl.flip_calls++;
    fake_check_unlocked();
    return 0;
}

int SDL_PollEvent(SDL_Event *event)
{
    fake_sdl.poll_calls++;
    if (fake_sdl.pending_events <= 0)
        return 0;
    // An event is used up even when the caller passes null just to ask whether one is waiting.
    fake_sdl.pending_events--;
    if (event) {
        memset(event, 0, sizeof *event);
        event->type = (Uint8)fake_sdl.pending_type;
    }
    return 1;
}

// No window manager behind the double: nothing to attach a display server to.
int SDL_GetWMInfo(SDL_SysWMinfo *info)
{
    (void)info;
    return 0;
}

char *SDL_GetError(void)
{
    return const_cast<char *>(fake_sdl.error);
}

void SDL_Quit(void)
{
    fake_trace_add("SDL_Quit");
    fake_sdl.quit_calls++;
    // Last chance to notice writes made after the final unlock.
    fake_check_unlocked();
    // From here SDL_WasInit reports no video, and the next SDL_Init matches the driver name again.
    fake_sdl.running = 0;
    if (fake_sdl.quit_to_stderr)
        fputs("SDL_Quit\n", stderr);
}

} // extern "C"
