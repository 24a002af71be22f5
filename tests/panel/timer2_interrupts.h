// Timer 2 interrupting at priority 3 in multi-vector mode, every `period` cycles, with `handler`
// bound to its vector: the interrupt the panel's wait tests let come inside their waits.
#pragma once

#include <cstdint>

#include "board/core/board.h"
#include "platform.h"

inline void start_timer2_interrupts(kestrel::board::Board& board, std::uint32_t period,
                                    void (*handler)()) {
  board.cpu().bind(8, 3, handler);
  INTCONSET = 1u << 12;  // multi-vector
  IPC2SET = 3u << 2;     // Timer 2: priority 3
  IEC0SET = 1u << 9;
  PR2 = period - 1;
  T2CON = 0x8000u;
  INTEnableInterrupts();
}
