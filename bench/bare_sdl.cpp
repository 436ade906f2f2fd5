// The SDL work of one whole run of the tool and nothing else: start video, open the window,
// write every pixel once, 102 flips each with one event poll, quit. Usage: bare_sdl [W H BPP].
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

// The tool presents once after the picture, once after the refresh line and 100 times to time the frame rate.
enum { BARE_FLIPS = 102 };

static void bare_fill(SDL_Surface *screen)
{
    const int bytes = screen->format->BytesPerPixel;
    uint8_t *rows = static_cast<uint8_t *>(screen->pixels);
    for (int y = 0; y < screen->h; y++) {
        uint8_t *p = rows + (size_t)y * screen->pitch;
        for (int x = 0; x < screen->w; x++) {
            const uint32_t colour = (uint32_t)(x ^ y) * 0x010101u;
            if (bytes == 4)
                memcpy(p + (size_t)x * 4, &colour, 4); // one store
            else
                memcpy(p + (size_t)x * bytes, &colour, (size_t)bytes); // little-endian host
        }
    }
}

int main(int argc, char **argv)
{
    int w = 1920, h = 1080, bpp = 32;
    if (argc == 4) {
        w = atoi(argv[1]);
        h = atoi(argv[2]);
        bpp = atoi(argv[3]);
    }
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "bare_sdl: SDL_Init: %s\n", SDL_GetError());
        return 2;
    }
    // The tool's flags for a window without vsync (an 8-bit mode would add SDL_HWPALETTE).
    SDL_Surface *screen = SDL_SetVideoMode(w, h, bpp, SDL_HWSURFACE | SDL_DOUBLEBUF | SDL_ASYNCBLIT);
    if (!screen) {
        fprintf(stderr, "bare_sdl: SDL_SetVideoMode: %s\n", SDL_GetError());
        SDL_Quit();
        return 3;
    }
    bare_fill(screen);
    SDL_Event ev;
    for (int i = 0; i < BARE_FLIPS; i++) {
        SDL_Flip(screen);
        SDL_PollEvent(&ev);
    }
    SDL_Quit();
    return 0;
}
