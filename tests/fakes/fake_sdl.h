// Scriptable double of the SDL 1.2 video calls the driver uses. Reset it before each test.
#ifndef TALVORIN_FAKE_SDL_H
#define TALVORIN_FAKE_SDL_H

#include <cstdint>

#include <SDL.h>

enum { FAKE_SDL_PIXEL_BYTES = 2048 * 2048 * 4 };

struct fake_sdl_t {
    // Script.
    int init_result;          // what SDL_Init returns (negative = failure); a success starts video
    int init_failures;        // this many SDL_Init calls fail first, then init_result applies
    uint32_t video_mem_kb;    // SDL_GetVideoInfo()->video_mem
    const char *driver_name;  // SDL_VideoDriverName; null gives a null result
    int refuse_mode;          // SDL_SetVideoMode returns null
    int grant_bpp;            // 0: the requested depth
    int grant_w, grant_h;     // 0: the requested size
    int grant_fullscreen;     // -1: as requested, 0: force a window, 1: force full screen
    int pitch_override;       // 0: SDL's own rule (row bytes rounded up to 4)
    int pending_events;       // events waiting in the queue
    int pending_type;         // their type (SDL_KEYDOWN, SDL_QUIT, ...; 0 after a reset)
    const char *error;        // SDL_GetError text
    int quit_to_stderr;       // SDL_Quit writes "SDL_Quit\n" to stderr (for exit-handler checks)
    int init_fail_from;       // 0: off; else SDL_Init call number N (counting from 1) and every later one fail
    int was_init_off;         // SDL_WasInit reports the video subsystem stopped even while it runs
    int init_exits_with;      // nonzero: SDL_Init ends the process with this status, as a driver may
    int grant_masks;          // nonzero: the granted format's channel masks are mask[] (else SDL's for the depth)
    uint32_t mask[3];         // red, green, blue
    int no_lock;              // the granted surface needs no lock (SDL_HWSURFACE and SDL_ASYNCBLIT dropped)
    int lock_result;          // what SDL_LockSurface returns (negative = failure)
    int lock_loses_pixels;    // a lock that succeeds leaves the surface without pixels until the unlock
    int track_locking;        // count unlocked_writes (hashes the surface at each call: slow)
    int linked_patch;         // SDL_Linked_Version: 1.2.<linked_patch> (15 after a reset)
    int screen_bpp;           // nonzero: the display's own format, SDL_GetVideoInfo()->vfmt, has this depth
    uint32_t screen_mask[3];  // and these masks; a granted surface of another layout is a shadow
    const char *drivers;      // non-null: the drivers built in, space-separated: one named in SDL_VIDEODRIVER
                              // starts only when listed (and is then the driver's name); with none
                              // named, driver_name starts, as a library falls back on its own
    int pitch_16_bits;        // the pitch is width x bytes cut to 16 bits, as SDL 1.2 surfaces hold it

    // Record.
    int running;              // video subsystem started and not quit
    int init_calls;
    int unnamed_init_calls;   // SDL_Init calls with SDL_VIDEODRIVER not set
    int was_init_calls;
    int set_mode_calls;
    int last_w, last_h, last_bpp;
    uint32_t last_flags;
    int set_colors_calls;
    int colors_first, colors_count;
    SDL_Color colors[256];
    int flip_calls;
    int poll_calls;
    int quit_calls;
    int driver_name_maxlen;        // maxlen the caller passed
    SDL_Surface *colors_surface;   // surface the last SDL_SetColors was given
    SDL_Surface *flip_surface;     // surface the last SDL_Flip was given
    int lock_calls, unlock_calls;
    int lock_depth;                // locks not yet undone
    int colors_uncleared;          // SDL_SetColors calls that found a non-zero byte in the surface
    int unlocked_writes;           // times the pixels were found changed since the last unlock
                                   // (checked at each lock, flip, SDL_SetColors and SDL_Quit)

    // The surface SDL_SetVideoMode hands out.
    SDL_Surface surface;
    SDL_PixelFormat format;
    SDL_PixelFormat screen_format;
    SDL_Palette palette;
    SDL_Color palette_colors[256];
};

extern fake_sdl_t fake_sdl;
extern uint8_t fake_sdl_pixels[FAKE_SDL_PIXEL_BYTES];

// Back to a working SDL: init succeeds, 0 kB, driver "fake", modes granted as asked.
void fake_sdl_reset(void);

#endif
