#include "board/mcu/ports.h"

namespace kestrel::board {
namespace {

constexpr Port kPort[2] = {Port::A, Port::B};

}  // namespace

Ports::Ports(Board& board) : board_(board) {
  claim_port<0>({reg::ANSELA::id, reg::TRISA::id, reg::PORTA::id, reg::LATA::id, reg::ODCA::id,
                 reg::CNPUA::id, reg::CNPDA::id});
  claim_port<1>({reg::ANSELB::id, reg::TRISB::id, reg::PORTB::id, reg::LATB::id, reg::ODCB::id,
                 reg::CNPUB::id, reg::CNPDB::id});
  for (int p = 0; p < 2; ++p) {
    PortState& s = ports_[p];
    for (std::uint32_t bits = s.pins; bits != 0; bits &= bits - 1) {
      const int bit = __builtin_ctz(bits);
      s.pin[bit] = &board.pins().port_pin(kPort[p], bit);
    }
    apply_to_pins(s, s.pins);
  }
}

template <int P>
void Ports::claim_port(const PortIds& id) {
  Bus& bus = board_.bus();
  PortState& s = ports_[P];
  using R = PortRegisters;
  bus.claim<nullptr, &Ports::write_setting<P, &R::ansel>>(*this, id.ansel);
  bus.claim<nullptr, &Ports::write_setting<P, &R::tris>>(*this, id.tris);
  bus.claim<&Ports::read_port<P>, &Ports::write_port<P>>(*this, id.port);
  s.lat = &bus.claim<nullptr, &Ports::write_setting<P, &R::lat>>(*this, id.lat);
  bus.write_lanes_kept_by(id.port, id.lat);  // a byte written to PORT leaves LAT's other bytes
  bus.claim<nullptr, &Ports::write_setting<P, &R::odc>>(*this, id.odc);
  bus.claim<nullptr, &Ports::write_setting<P, &R::cnpu>>(*this, id.cnpu);
  bus.claim<nullptr, &Ports::write_setting<P, &R::cnpd>>(*this, id.cnpd);
  s.pins = bus.at(id.tris).info().implemented;
  // The pins are first given the registers' reset values.
  s.applied = R{bus.at(id.ansel).value(), bus.at(id.tris).value(), bus.at(id.lat).value(),
                bus.at(id.odc).value(),   bus.at(id.cnpu).value(), bus.at(id.cnpd).value()};
}

template <int P>
std::uint32_t Ports::read_port(Register&) {
  // The pins' levels, as the port's level word holds them; an analog pin reads 0.
  const PortState& s = ports_[P];
  return board_.pins().levels(kPort[P]) & ~s.applied.ansel & s.pins;
}

template <int P>
void Ports::write_port(Register&, Op op, std::uint32_t value) {
  // Writes to PORT go to the latch.
  write_setting<P, &PortRegisters::lat>(*ports_[P].lat, op, value);
}

template <int P, std::uint32_t Ports::PortRegisters::*Field>
void Ports::write_setting(Register& r, Op op, std::uint32_t value) {
  // Only the pins whose bits of this register changed (a byte written to LATB moves a few data
  // pins): the other registers are as the pins were last given them.
  PortState& s = ports_[P];
  std::uint32_t& applied = s.applied.*Field;
  std::uint32_t stored;
  if constexpr (Field == &PortRegisters::lat) {
    // Through the description, whose masks are constants for a port's LAT.
    constexpr const RegisterInfo& kLat = info(P == 0 ? reg::LATA::id : reg::LATB::id);
    stored = kLat.apply(op, r.value(), value);
    r.set(stored);
  } else {
    stored = r.store(op, value);
  }
  const std::uint32_t changed = (stored ^ applied) & s.pins;
  applied = stored;
  if constexpr (Field == &PortRegisters::lat) {
    if (changed != 0 && (changed & (changed - 1)) == 0) {
      // One pin (a chip select, a D/C line, a strobe): its update is the last step.
      const int bit = __builtin_ctz(changed);
      s.pin[bit]->set_latch(((stored >> bit) & 1u) != 0);
    } else if (changed != 0) {
      latch_pins(s, changed, stored);
    }
  } else if (changed != 0) {
    apply_to_pins(s, changed);
  }
}

void Ports::latch_pins(PortState& s, std::uint32_t changed, std::uint32_t lat) {
  for (std::uint32_t bits = changed; bits != 0; bits &= bits - 1) {
    const int bit = __builtin_ctz(bits);
    s.pin[bit]->set_latch(((lat >> bit) & 1u) != 0);
  }
}

void Ports::apply_to_pins(PortState& s, std::uint32_t changed) {
  const PortRegisters& r = s.applied;
  while (changed != 0) {
    const int bit = __builtin_ctz(changed);
    changed &= changed - 1;
    auto b = [bit](std::uint32_t reg) { return ((reg >> bit) & 1u) != 0; };
    s.pin[bit]->set_port(!b(r.tris), b(r.lat), b(r.odc), b(r.cnpu), b(r.cnpd), b(r.ansel));
  }
}

KESTREL_MCU_DEVICE(Ports);

}  // namespace kestrel::board
