// Peripheral library: spi family (filled in with the peripheral that needs it).
#pragma once
