/*
 * Clears five global records bytewise with memset, which needs them to stay trivially copyable;
 * the wider reset also restores the SDL double and empties the call trace.
 */
#include "test_records.h"

#include <cstring>

#include "fake_sdl.h"
#include "fake_trace.h"
#include "vesa.h"

void test_reset_driver_records(void)
{
    memset(&vesa_adapter_info, 0, sizeof vesa_adapter_info);
    memset(&vesa_vbe_info, 0, sizeof vesa_vbe_info);
    memset(&vesa_mode_state, 0, sizeof vesa_mode_state);
    memset(&vesa_bank_info, 0, sizeof vesa_bank_info);
    memset(&vesa_pixel_format, 0, sizeof vesa_pixel_format);
}

void test_reset_driver(void)
{
    fake_sdl_reset();
    fake_trace_reset();
    test_reset_driver_records();
}
