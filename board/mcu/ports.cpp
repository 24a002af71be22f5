#include "board/mcu/ports.h"

namespace kestrel::board {
namespace {

constexpr Port kPort[2] = {Port::A, Port::B};

}  // namespace

Ports::Ports(Board& board) : board_(board) {
  const Id ids[2][7] = {
      {reg::ANSELA::id, reg::TRISA::id, reg::PORTA::id, reg::LATA::id, reg::ODCA::id,
       reg::CNPUA::id, reg::CNPDA::id},
      {reg::ANSELB::id, reg::TRISB::id, reg::PORTB::id, reg::LATB::id, reg::ODCB::id,
       reg::CNPUB::id, reg::CNPDB::id},
  };
  Bus& bus = board.bus();
  for (int p = 0; p < 2; ++p) {
    PortState& s = ports_[p];
    s.ansel = &bus.claim<nullptr, &Ports::write_setting>(*this, ids[p][0]);
    s.tris = &bus.claim<nullptr, &Ports::write_setting>(*this, ids[p][1]);
    s.port = &bus.claim<&Ports::read_port, &Ports::write_port>(*this, ids[p][2]);
    s.lat = &bus.claim<nullptr, &Ports::write_setting>(*this, ids[p][3]);
    s.odc = &bus.claim<nullptr, &Ports::write_setting>(*this, ids[p][4]);
    s.cnpu = &bus.claim<nullptr, &Ports::write_setting>(*this, ids[p][5]);
    s.cnpd = &bus.claim<nullptr, &Ports::write_setting>(*this, ids[p][6]);
    s.pins = s.tris->info().implemented;
    for (std::uint32_t bits = s.pins; bits != 0; bits &= bits - 1) {
      const int bit = __builtin_ctz(bits);
      s.pin[bit] = &board.pins().port_pin(kPort[p], bit);
    }
  }
  for (int p = 0; p < 2; ++p) apply_to_pins(p);
}

Ports::PortRegisters Ports::current(int p) const {
  const PortState& s = ports_[p];
  return PortRegisters{s.ansel->value(), s.tris->value(), s.lat->value(),
                       s.odc->value(),   s.cnpu->value(), s.cnpd->value()};
}

std::uint32_t Ports::read_port(Register& r) {
  const int p = port_of(r);
  const PortState& s = ports_[p];
  const std::uint32_t analog = s.ansel->value();
  std::uint32_t value = 0;
  for (std::uint32_t pins = s.pins; pins != 0; pins &= pins - 1) {
    const int bit = __builtin_ctz(pins);
    if (!((analog >> bit) & 1u) && s.pin[bit]->level()) value |= 1u << bit;
  }
  return value;
}

void Ports::write_port(Register& r, Op op, std::uint32_t value) {
  // Writes to PORT go to the latch.
  const int p = port_of(r);
  ports_[p].lat->store(op, value);
  apply_to_pins(p);
}

void Ports::write_setting(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  apply_to_pins(port_of(r));
}

void Ports::apply_to_pins(int p) {
  PortState& s = ports_[p];
  const PortRegisters r = current(p);
  // Only the pins whose settings changed (a byte written to LATB moves a few data pins).
  const PortRegisters& was = s.applied;
  std::uint32_t changed = (r.ansel ^ was.ansel) | (r.tris ^ was.tris) | (r.lat ^ was.lat) |
                          (r.odc ^ was.odc) | (r.cnpu ^ was.cnpu) | (r.cnpd ^ was.cnpd);
  if (!s.applied_once) changed = s.pins;
  s.applied = r;
  s.applied_once = true;
  changed &= s.pins;
  while (changed != 0) {
    const int bit = __builtin_ctz(changed);
    changed &= changed - 1;
    auto b = [bit](std::uint32_t reg) { return ((reg >> bit) & 1u) != 0; };
    s.pin[bit]->set_port(!b(r.tris), b(r.lat), b(r.odc), b(r.cnpu), b(r.cnpd), b(r.ansel));
  }
}

KESTREL_MCU_DEVICE(Ports);

}  // namespace kestrel::board
