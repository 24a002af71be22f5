// Peripheral library: rtcc family (filled in with the peripheral that needs it).
#pragma once
