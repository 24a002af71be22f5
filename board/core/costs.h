// What the firmware's instrumented points cost in system cycles (40 MHz).
//
// The firmware runs natively and is charged only here, so these figures set how fast simulated
// time passes for code that polls, spins or yields. They are estimates for the M4K core at
// 40 MHz with one flash wait state and the prefetch cache on, including the instructions around
// the access that code of this kind compiles to (address formation, the test and the branch of
// a polling loop):
//
//   register read    5  a load from the peripheral bus through the bus matrix (about 3 cycles)
//                       plus the address and test instructions of a typical poll
//   register write   3  a store through the write buffer plus the address formation
//   no-op            1  one instruction
//   core timer read  2  mfc0 and the move of the result
//   core timer write 3  mtc0 and the hazard barrier
//   interrupts off   3  di and ehb; restore likewise
//   thread yield    40  the return to the scheduling loop, the call of the next thread, its
//                       PT_BEGIN test and indirect jump, the condition's volatile load and
//                       compare: about 25 instructions with flash wait states
//   interrupt entry 30  vector fetch, context save of the handler's prologue
//   interrupt exit  20  context restore and eret
//
// A scheduling loop of three threads that all wait therefore takes 120 cycles (3 us) a pass.
#pragma once

#include "board/core/scheduler.h"

namespace kestrel::board::cost {

constexpr Cycles kRegisterRead = 5;
constexpr Cycles kRegisterWrite = 3;
constexpr Cycles kNop = 1;
constexpr Cycles kCoreTimerRead = 2;
constexpr Cycles kCoreTimerWrite = 3;
constexpr Cycles kInterruptMask = 3;
constexpr Cycles kThreadYield = 40;
constexpr Cycles kInterruptEntry = 30;
constexpr Cycles kInterruptExit = 20;

}  // namespace kestrel::board::cost
