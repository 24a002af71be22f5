// Peripheral library: power family (filled in with the peripheral that needs it).
#pragma once
