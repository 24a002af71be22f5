// Oscillator and system registers: OSCCON and OSCTUN under the SYSKEY unlock, CFGCON, DEVID,
// RCON, the bus matrix's BMXCON and the prefetch cache's CHECON.
//
// The clock tree is fixed by the image's configuration words (FRC through the PLL: 40 MHz
// system clock). The peripheral bus clock is the system clock divided by OSCCON.PBDIV (1, 2, 4
// or 8; DEVCFG1.FPBDIV at reset, then software's to change under the unlock), and this device
// is the one place that decodes it: peripherals ask pb_divisor(). OSCCON.SLPEN tells the wait
// instruction to sleep (the board reads it from the register). Writes to OSCCON while the
// system is locked are ignored, as on the chip, and counted in the report.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "board/core/board.h"

namespace kestrel::board {

class Oscillator : public Device {
 public:
  explicit Oscillator(Board& board);

  std::string_view name() const override { return "oscillator and system"; }
  void report(nlohmann::json& report) const override;

  bool unlocked() const { return unlock_state_ == 2; }
  bool secondary_oscillator_enabled() const { return osccon_.test(reg::OSCCON::SOSCEN); }
  // System cycles per peripheral bus cycle.
  Cycles pb_divisor() const { return Cycles{1} << osccon_.get(reg::OSCCON::PBDIV); }
  // Called after every write of OSCCON that changes PBDIV, for a device that keeps a time it
  // derives from the divisor (SPI1's bit time).
  void on_pb_divisor_change(std::function<void()> listener) { pb_divisor_listeners_.push_back(std::move(listener)); }
  std::uint32_t bmxcon() const { return bmxcon_.value(); }
  std::uint32_t checon() const { return checon_.value(); }

 private:
  void write_syskey(Register& r, Op op, std::uint32_t value);
  void write_osccon(Register& r, Op op, std::uint32_t value);
  void write_osctun(Register& r, Op op, std::uint32_t value);

  Register& osccon_;
  Register& bmxcon_;
  Register& checon_;
  std::vector<std::function<void()>> pb_divisor_listeners_;
  int unlock_state_ = 0;
  std::uint64_t locked_writes_ = 0;
};

}  // namespace kestrel::board
