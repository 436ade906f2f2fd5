// The adapter description the console and the log share.
#include "vesa.h"

// Writes the adapter records that vesa_init fills to the given stream as plain lines.
void vesa_print_adapter(FILE *out)
{
    // The size comes from the adapter record in whole kB; the block's TotalMemory counts 64 kB
    // units, so 1000 kB would shrink to 960.
    fprintf(out, "%s VBE %u.%u %s [%lu kB]\n", vesa_adapter_info.signature, vesa_vbe_byte(VBE_VERSION_MAJOR),
            vesa_vbe_byte(VBE_VERSION_MINOR), vesa_adapter_info.oem_string,
            (unsigned long)vesa_adapter_info.total_memory_kb);
    fprintf(out, "%s\n%s\n%s\n", vesa_adapter_info.vendor_name, vesa_adapter_info.product_name,
            vesa_adapter_info.product_revision);
    fprintf(out, "OEM software revision %u.%u\n", vesa_vbe_byte(VBE_OEM_REV_MAJOR), vesa_vbe_byte(VBE_OEM_REV_MINOR));
    fprintf(out, "VBE/AF version %u.%u\n", vesa_vbe_byte(VBE_AF_VERSION_MAJOR), vesa_vbe_byte(VBE_AF_VERSION_MINOR));
}
