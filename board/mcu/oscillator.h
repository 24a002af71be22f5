// Oscillator and system registers: OSCCON and OSCTUN under the SYSKEY unlock, CFGCON, DEVID,
// RCON, the bus matrix's BMXCON and the prefetch cache's CHECON.
//
// The clock tree is fixed by the image's configuration words (FRC through the PLL: 40 MHz system
// and peripheral clocks). OSCCON.SLPEN tells the wait instruction to sleep. Writes to OSCCON
// while the system is locked are ignored, as on the chip, and counted in the report.
#pragma once

#include <cstdint>

#include "board/core/board.h"

namespace kestrel::board {

class Oscillator : public Device {
 public:
  explicit Oscillator(Board& board);

  std::string_view name() const override { return "oscillator and system"; }
  std::uint32_t read(std::uint32_t pa) override;
  void write(std::uint32_t pa, Op op, std::uint32_t value) override;
  bool pure_read(std::uint32_t) const override { return true; }
  void report(nlohmann::json& report) const override;

  bool unlocked() const { return unlock_state_ == 2; }
  bool sleep_enabled() const { return (osccon_ & (1u << 4)) != 0; }
  bool secondary_oscillator_enabled() const { return (osccon_ & (1u << 1)) != 0; }
  std::uint32_t bmxcon() const { return bmxcon_; }
  std::uint32_t checon() const { return checon_; }

 private:
  Board& board_;
  std::uint32_t osccon_;
  std::uint32_t osctun_ = 0;
  std::uint32_t cfgcon_ = 0x0000000Bu;
  std::uint32_t rcon_ = 0x00000003u;  // power-on and brown-out reset
  std::uint32_t bmxcon_ = 0x001F0041u;
  std::uint32_t checon_ = 0x00000007u;
  int unlock_state_ = 0;
  std::uint64_t locked_writes_ = 0;
};

}  // namespace kestrel::board
