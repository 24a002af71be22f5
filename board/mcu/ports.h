// I/O ports A (RA0..RA4) and B (RB0..RB15 but RB6 and RB12, which the package does not have):
// ANSEL, TRIS, PORT, LAT, ODC, CNPU, CNPD.
//
// The registers are the bus's storage, with the bits the description implements: a bit of no
// pin of the package reads 0 and ignores writes. PORT reads the pins (an analog pin reads 0); a
// write to PORT goes to LAT. Every change of a port register is passed on to the pins whose bits
// it changed, and only to them; PORT is read from the port's word of pin levels (Pins::levels).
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
    Register* lat;
    std::uint32_t pins;          // the bits of the port's pins
    Pin* pin[16] = {};           // the pin of each of those bits
    PortRegisters applied = {};  // what the pins were last given
  };

  struct PortIds {
    Id ansel, tris, port, lat, odc, cnpu, cnpd;
  };
  // Claims one port's registers, each with a handler that knows its port and register.
  template <int P>
  void claim_port(const PortIds& ids);
  template <int P>
  std::uint32_t read_port(Register& r);
  template <int P>
  void write_port(Register& r, Op op, std::uint32_t value);
  // Inline in each operation's write handler of the bus (Bus::write_op), whose constant
  // operation then picks the store's one step.
  template <int P, std::uint32_t PortRegisters::*Field>
  [[gnu::always_inline]] inline void write_setting(Register& r, Op op, std::uint32_t value);
  // Gives the pins of the bits `changed` (more than one) their latch bits from `lat`.
  [[gnu::noinline]] static void latch_pins(PortState& s, std::uint32_t changed, std::uint32_t lat);
  // Gives the pins of the bits `changed` their settings from `s.applied`.
  static void apply_to_pins(PortState& s, std::uint32_t changed);

  Board& board_;
  PortState ports_[2];
};

}  // namespace kestrel::board
