// I/O ports A (RA0..RA4) and B (RB0..RB15): ANSEL, TRIS, PORT, LAT, ODC, CNPU, CNPD.
//
// PORT reads the pins (an analog pin reads 0); a write to PORT goes to LAT. Every change of a
// port register is passed on to the pins it concerns.
#pragma once

#include <cstdint>

#include "board/core/board.h"

namespace kestrel::board {

class Ports : public Device {
 public:
  explicit Ports(Board& board);

  std::string_view name() const override { return "ports"; }
  std::uint32_t read(std::uint32_t pa) override;
  void write(std::uint32_t pa, Op op, std::uint32_t value) override;
  bool pure_read(std::uint32_t) const override { return true; }

  struct PortRegisters {
    std::uint32_t ansel, tris, lat, odc, cnpu, cnpd;
  };
  const PortRegisters& registers(Port port) const { return regs_[port == Port::A ? 0 : 1]; }

 private:
  void apply_to_pins(int port);

  Board& board_;
  PortRegisters regs_[2];
  PortRegisters applied_[2] = {};  // what the pins were last given
  bool applied_once_[2] = {false, false};
};

}  // namespace kestrel::board
