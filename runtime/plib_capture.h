// Peripheral library: capture family (filled in with the peripheral that needs it).
#pragma once
