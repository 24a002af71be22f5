// Peripheral library: the core timer (CP0 Count, half the system clock: 20 MHz here).
#pragma once

#include <stdint.h>

#include "cpu.h"

static inline uint32_t ReadCoreTimer(void) { return kestrel_core_timer_read(); }
static inline void WriteCoreTimer(uint32_t count) { kestrel_core_timer_write(count); }
