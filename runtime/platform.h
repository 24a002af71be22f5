// What every firmware unit includes: the registers, the CPU primitives and the peripheral
// library operations written over them.
#pragma once

#include "cpu.h"
#include "plib.h"
#include "sfr.h"
