// Peripheral library: uart_dma family (filled in with the peripheral that needs it).
#pragma once
