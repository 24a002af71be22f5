// Peripheral library: power saving.
//
//   PowerSaveSleep   sets OSCCON.SLPEN (under the SYSKEY unlock, with interrupts disabled and
//                    DMA suspended meanwhile), then executes the wait instruction: the core
//                    sleeps until an enabled interrupt above its level wakes it, and returns
//                    once that interrupt's handler has run
#pragma once

#include <stdint.h>

extern "C" {

void PowerSaveSleep(void);
}
