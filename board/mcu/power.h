// Power saving: what the chip does around the sleep that the wait instruction enters when
// OSCCON.SLPEN is set (Board::wait_instruction).
//
// In sleep the system and peripheral-bus clocks stop. Each device on a stopped clock stops and
// resumes itself on the board's sleep signal (Board::on_sleep_change): the timers freeze (and
// with them the tick and output compare's pulse, which holds its level), the CPU model freezes
// the core timer, SPI1 and ADC1 refuse to sleep in the middle of a transfer or conversion. The
// RTCC runs on from the secondary oscillator. The core wakes when an enabled interrupt above its
// level is raised; the clock jumps straight to that moment. This device only counts.
//
// Report: "sleep" with the fraction of time asleep, the time asleep, and the counts of sleeps
// and of wake-ups (one fewer when the run ends asleep).
#pragma once

#include <cstdint>

#include "board/core/board.h"

namespace kestrel::board {

class Power : public Device {
 public:
  explicit Power(Board& board);

  // No registers of its own (SLPEN is in OSCCON, the oscillator's).
  std::string_view name() const override { return "power"; }
  void report(nlohmann::json& report) const override;

  std::uint64_t sleeps() const { return sleeps_; }
  std::uint64_t wakeups() const { return wakeups_; }
  // Cycles spent asleep up to now.
  Cycles asleep_cycles() const;
  Cycles last_wakeup() const { return last_wakeup_; }

 private:
  Board& board_;
  std::uint64_t sleeps_ = 0;
  std::uint64_t wakeups_ = 0;
  Cycles asleep_cycles_ = 0;
  Cycles slept_at_ = 0;
  Cycles last_wakeup_ = 0;
  Cycles longest_ = 0;
};

}  // namespace kestrel::board
