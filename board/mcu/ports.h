// I/O ports A (RA0..RA4) and B (RB0..RB15 but RB6 and RB12, which the package does not have):
// ANSEL, TRIS, PORT, LAT, ODC, CNPU, CNPD.
//
// The registers are the bus's storage, with the bits the description implements: a bit of no
// pin of the package reads 0 and ignores writes. PORT reads the pins (an analog pin reads 0); a
// write to PORT goes to LAT. Every change of a port register is passed on to the pins it
// concerns.
#pragma once

#include <cstdint>

#include "board/core/board.h"

namespace kestrel::board {

class Ports : public Device {
 public:
  explicit Ports(Board& board);

  std::string_view name() const override { return "ports"; }

  struct PortRegisters {
    std::uint32_t ansel, tris, lat, odc, cnpu, cnpd;
  };
  // The port's registers as the pins were last given them (after every write).
  const PortRegisters& registers(Port port) const { return ports_[port == Port::A ? 0 : 1].applied; }

 private:
  struct PortState {
    Register* ansel;
    Register* tris;
    Register* port;
    Register* lat;
    Register* odc;
    Register* cnpu;
    Register* cnpd;
    std::uint32_t pins;  // the bits of the port's pins
    Pin* pin[16] = {};   // the pin of each of those bits
    PortRegisters applied = {};  // what the pins were last given
    bool applied_once = false;
  };

  std::uint32_t read_port(Register& r);
  void write_port(Register& r, Op op, std::uint32_t value);
  void write_setting(Register& r, Op op, std::uint32_t value);
  static int port_of(const Register& r) { return r.pa() >= reg::ANSELB::pa ? 1 : 0; }
  PortRegisters current(int p) const;
  void apply_to_pins(int port);

  Board& board_;
  PortState ports_[2];
};

}  // namespace kestrel::board
