// The driver's process-wide records; zero at program start.
#include "vesa.h"

vesa_adapter_info_t vesa_adapter_info;
VbeInfoBlock vesa_vbe_info;
vesa_mode_state_t vesa_mode_state;
vesa_bank_info_t vesa_bank_info;
