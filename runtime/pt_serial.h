// The runtime's serial terminal on UART2 (images built with PT_SERIAL_ENABLED).
#pragma once

extern "C" {
// Pin selection, UART2 at 115200 baud, the start-up banner and DMA channel 1; part of PT_setup.
void PT_setup_serial(void);
}
