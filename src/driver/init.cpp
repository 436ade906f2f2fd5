// Driver start-up and shutdown: the adapter records are filled from what SDL reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display.h"
#include "vesa.h"

// The first successful start registers the shutdown, so SDL is stopped even when the run ends early.
static int exit_registration_pending = 1;

// The block is little-endian by definition, whatever the host's byte order.
static void vbe_put16(size_t offset, uint16_t value)
{
    uint8_t *block = reinterpret_cast<uint8_t *>(&vesa_vbe_info);
    block[offset] = (uint8_t)(value & 0xFF);
    block[offset + 1] = (uint8_t)(value >> 8);
}

int vesa_init(void)
{
    // Before SDL opens a connection, which may break at any point from then on.
    display_guard();
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        printf("ERROR: cannot initialize SDL: %s\n", SDL_GetError());
        return -1;
    }
    const SDL_VideoInfo *video = SDL_GetVideoInfo();
    uint32_t memory_kb = video ? (uint32_t)video->video_mem : 0;

    memset(&vesa_vbe_info, 0, sizeof vesa_vbe_info);
    memcpy(vesa_vbe_info.VbeSignature, "SDL ", 4);
    vbe_put16(VBE_VERSION_MINOR, 0x0200);
    vbe_put16(offsetof(VbeInfoBlock, TotalMemory), (uint16_t)(memory_kb >> 6));
    vbe_put16(VBE_OEM_REV_MINOR, 0x0100);

    memset(&vesa_adapter_info, 0, sizeof vesa_adapter_info);
    vesa_adapter_info.version = 20;
    snprintf(vesa_adapter_info.oem_string, sizeof vesa_adapter_info.oem_string, "%s", "wrapper");
    snprintf(vesa_adapter_info.vendor_name, sizeof vesa_adapter_info.vendor_name,
             "Simple DirectMedia Layer %u.%u.%u", 1u, 2u, 15u);
    snprintf(vesa_adapter_info.product_name, sizeof vesa_adapter_info.product_name, "%s",
             "http://www.libsdl.org");
    // At most 79 characters, whatever SDL does at the limit.
    if (!SDL_VideoDriverName(vesa_adapter_info.product_revision, 80))
        vesa_adapter_info.product_revision[0] = '\0';
    vesa_adapter_info.product_revision[79] = '\0';
    snprintf(vesa_adapter_info.signature, sizeof vesa_adapter_info.signature, "%s", "SDL");
    vesa_adapter_info.total_memory_kb = memory_kb;

    if (exit_registration_pending)
        atexit(vesa_close);
    exit_registration_pending = 0;
    return 0;
}

void vesa_close(void)
{
    display_detach();
    SDL_Quit();
    // VGA mode 13h is no VBE mode: its bank description is left alone.
    if (vesa_mode_state.mode_number != 0x13) {
        vesa_bank_info.win_func_ptr = 0;
        vesa_bank_info.lfb_selector = 0;
        vesa_bank_info.phys_base_ptr = 0;
    }
}
