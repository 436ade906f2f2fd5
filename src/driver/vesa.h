// Driver records and operations: a VBE-style view of the SDL display.
#ifndef TALVORIN_VESA_H
#define TALVORIN_VESA_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <SDL.h>

// One entry of the adapter's numbered mode list.
struct vesa_mode_entry {
    uint16_t mode_number;
    uint16_t width;
    uint16_t height;
    uint16_t bpp;
};

struct vesa_adapter_info_t {
    uint8_t version; // VBE version offered, in tenths
    char oem_string[128];
    char vendor_name[128];
    char product_name[128];
    char product_revision[128];
    char signature[5];
    uint32_t total_memory_kb;
    uint16_t mode_count;
    vesa_mode_entry *mode_list;
};

// VBE 2.0 controller information block, byte for byte as the standard lays it out.
#pragma pack(push, 1)
struct VbeInfoBlock {
    uint8_t VbeSignature[4];
    uint16_t VbeVersion;
    uint32_t OemStringPtr;
    uint32_t Capabilities;
    uint32_t VideoModePtr;
    uint16_t TotalMemory;
    uint16_t OemSoftwareRev;
    uint32_t OemVendorNamePtr;
    uint32_t OemProductNamePtr;
    uint32_t OemProductRevPtr;
    uint8_t Reserved[222];
    uint8_t OemData[256];
};
#pragma pack(pop)

static_assert(sizeof(VbeInfoBlock) == 512, "VbeInfoBlock must be 512 bytes");
static_assert(offsetof(VbeInfoBlock, VbeVersion) == 4, "VbeVersion offset");
static_assert(offsetof(VbeInfoBlock, OemStringPtr) == 6, "OemStringPtr offset");
static_assert(offsetof(VbeInfoBlock, Capabilities) == 10, "Capabilities offset");
static_assert(offsetof(VbeInfoBlock, VideoModePtr) == 14, "VideoModePtr offset");
static_assert(offsetof(VbeInfoBlock, TotalMemory) == 18, "TotalMemory offset");
static_assert(offsetof(VbeInfoBlock, OemSoftwareRev) == 20, "OemSoftwareRev offset");
static_assert(offsetof(VbeInfoBlock, OemVendorNamePtr) == 22, "OemVendorNamePtr offset");
static_assert(offsetof(VbeInfoBlock, OemProductNamePtr) == 26, "OemProductNamePtr offset");
static_assert(offsetof(VbeInfoBlock, OemProductRevPtr) == 30, "OemProductRevPtr offset");
static_assert(offsetof(VbeInfoBlock, Reserved) == 34, "Reserved offset");
static_assert(offsetof(VbeInfoBlock, OemData) == 256, "OemData offset");

// Byte offsets of the version numbers inside the block (minor byte first).
enum {
    VBE_VERSION_MINOR = 4,
    VBE_VERSION_MAJOR = 5,
    VBE_OEM_REV_MINOR = 20,
    VBE_OEM_REV_MAJOR = 21,
    VBE_AF_VERSION_MINOR = 34,
    VBE_AF_VERSION_MAJOR = 35,
};

// How vesa_put_pixel stores a colour 0x00RRGGBB on the granted surface.
enum {
    VESA_PACK_NONE = 0, // no layout known: nothing is written
    VESA_PACK_1,        // channels moved into place, 1 to 4 bytes
    VESA_PACK_2,
    VESA_PACK_3,
    VESA_PACK_4,
    VESA_PACK_COPY_3, // 8-8-8 in the colour's own order: the colour is stored as it is
    VESA_PACK_COPY_4,
};

enum { VESA_RED, VESA_GREEN, VESA_BLUE, VESA_CHANNELS };

// The surface's pixel layout, worked out once when the mode is set. A channel of n bits is its
// 8-bit value repeated to 16 bits (v * 0x101), shifted right by 16 - n, then left into its place;
// the table holds that for every 8-bit value, so a pixel is three look-ups.
struct vesa_pixel_format_t {
    uint8_t pack;
    uint8_t bits[VESA_CHANNELS];  // 0: the surface has no such channel
    uint8_t shift[VESA_CHANNELS]; // lowest bit of the channel in the pixel
    uint32_t table[VESA_CHANNELS][256];
};

// The mode asked for: the command line's, then crtc.cfg's overrides. Mode setting reads it and
// describes what SDL granted in vesa_mode_state.
struct vesa_mode_request_t {
    uint16_t width;
    uint16_t height;
    uint16_t bpp;
    uint8_t use_lfb;     // 1 = linear frame buffer (full screen), else bank switched (window)
    uint8_t use_vsync;   // nonzero: open the mode without asynchronous blits
    uint8_t use_mtrr_wc; // write-combining wished for
};

// The mode SDL granted, from a successful mode set on.
struct vesa_mode_state_t {
    uint16_t width;
    uint16_t height;
    uint16_t bpp;
    uint8_t use_lfb;     // 1 = the surface is full screen, 0 = a window
    uint8_t use_vsync;   // the mode was opened without asynchronous blits
    uint8_t use_mtrr_wc; // 0 off, 2+ set: never set over SDL
    uint16_t mode_number;
    uint8_t crtc_allowed;
    uint32_t fb_size;
    uint16_t bytes_per_pixel;
    uint16_t bytes_per_line; // the surface's own row pitch
    float aspect;
    uint8_t *frame_buffer;
    SDL_Surface *screen;
};

struct vesa_bank_info_t {
    uint32_t win_func_ptr; // segment:offset
    uint16_t win_granularity;
    uint16_t num_banks;
    uint32_t last_size;
    uint32_t lfb_selector;
    uint32_t phys_base_ptr;
};

extern vesa_adapter_info_t vesa_adapter_info;
extern VbeInfoBlock vesa_vbe_info;
extern vesa_mode_state_t vesa_mode_state;
extern vesa_bank_info_t vesa_bank_info;
// The layout of the surface in vesa_mode_state; set with the mode.
extern vesa_pixel_format_t vesa_pixel_format;

// Reads a byte of the controller block by its offset, as VBE readers do.
static inline unsigned vesa_vbe_byte(size_t offset)
{
    return reinterpret_cast<const uint8_t *>(&vesa_vbe_info)[offset];
}

// Result codes of vesa_set_mode.
enum {
    VESA_MODE_SET_CFG = 0,
    VESA_MODE_SET = 1,
    VESA_ERR_MODE_REFUSED = 4,
    VESA_ERR_SDL_INIT = 5,
    VESA_ERR_DRIVER_INIT = 6,
};

// Adapter line, the three names, OEM software revision and VBE/AF version.
void vesa_print_adapter(FILE *out);

// Start-up and shutdown.
int vesa_init(void);
void vesa_close(void);

// The wait for the next vertical retrace, where the display server has a vertical-blank clock; no
// wait takes longer than the bound. vesa_retrace_waits counts the waits that ended on a retrace since
// the mode was set (vesa_retrace_start); once one wait finds nothing to wait for, the mode's later
// waits return at once.
enum { VESA_RETRACE_BOUND_MS = 1000 };
extern int vesa_retrace_waits;
void vesa_retrace_start(void);
void vesa_wait_retrace(void);

// A key or a close on the mode's window: 1 when one is among the events SDL has (the others are
// dropped). vesa_screen_fd is readable when new events arrive, -1 where SDL has no display server.
int vesa_screen_key(void);
int vesa_screen_fd(void);

// Stand-ins for an adapter's steps that have nothing to do over SDL (adapter_stand_ins.cpp): each
// returns at once, so the probe keeps an adapter's sequence. Text drawn by the adapter after the last
// frame; write-combining for the frame buffer set and undone.
void vesa_draw_text_hook(int x, int y, uint32_t colour, const char *text);
void vesa_set_mtrr_wc(void);
void vesa_reset_mtrr_wc(void);

// Mode setting with the optional CRTC configuration file.
enum { VESA_CFG_LINE_SIZE = 255 };
// A real file is a few hundred bytes; reading stops here, so no file can stall the run.
enum { VESA_CFG_MAX_BYTES = 4 << 20 };
// The file when it is a regular one, positioned after a UTF-8 byte-order mark; null otherwise.
FILE *vesa_open_cfg(const char *path);
int vesa_read_cfg_line(char *line, FILE *file);
// Reads the nine lines into the request; returns 1 when the timing block (lines 1 to 5) is complete
// and asks to be applied.
int vesa_read_cfg_into(FILE *file, vesa_mode_request_t *request);
// Applies the file at `path` (null: none) to the request and opens it; vesa_mode_state then describes
// what SDL granted, and is left as it was when no mode is set.
int vesa_set_requested_mode(vesa_mode_request_t *request, const char *path);
// The same for callers that keep the request in vesa_mode_state's first fields: it is taken from
// there and, when no mode is set, written back with the file's overrides.
int vesa_read_cfg(FILE *file);
int vesa_set_mode(const char *path);

// Sets vesa_pixel_format: from the granted screen surface, from channel masks, or the
// usual layout of a depth (8: 3-3-2 palette index, 15: 5-5-5, 16: 5-6-5, 24 and 32: 8-8-8).
// vesa_format_setup returns nonzero when the library cannot show that surface on the display.
int vesa_format_setup(const SDL_Surface *screen);
void vesa_format_from_masks(uint8_t bytes_per_pixel, uint16_t bpp, uint32_t red_mask, uint32_t green_mask,
                            uint32_t blue_mask);
void vesa_format_for_depth(uint16_t bpp);

// 1 when the SDL loaded is the classic 1.2 library, 0 when it is the compatibility library over SDL 2.
int vesa_sdl_classic(void);

// Palettes and presentation.
void vesa_flip(void);
// Returns once the display server has shown every frame presented so far; at once without a server.
void vesa_flip_finish(void);
// Surface access around drawing: SDL_LockSurface where SDL asks for it. While a lock fails,
// nothing is drawn. vesa_lock returns 0 when the surface may be drawn into.
int vesa_lock(void);
void vesa_unlock(void);
void vesa_palette_rgb332(void);
void vesa_palette_gray(int first);
void vesa_palette_rgb_ramps(int first);
void vesa_palette_spectrum(int first);

#endif
