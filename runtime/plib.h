// The peripheral library operations the firmware calls, written once over the registers and
// the CPU primitives: the same code on the chip and on the board. One header per family.
#pragma once

#include "plib_system.h"
#include "plib_core_timer.h"
#include "plib_spi.h"
#include "plib_uart_dma.h"
#include "plib_capture.h"
#include "plib_rtcc.h"
#include "plib_power.h"
