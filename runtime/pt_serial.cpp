// The runtime's serial terminal on UART2. The UART and DMA bring-up lands with the UART model.
#include "pt_serial.h"

extern "C" void PT_setup_serial(void) {}
