#include "board/mcu/ports.h"

namespace kestrel::board {
namespace {

constexpr std::uint32_t kBase[2] = {0x1F886000u, 0x1F886100u};
constexpr std::uint32_t kPinMask[2] = {0x001Fu, 0xFFFFu};
constexpr int kPinCount[2] = {Pins::kPortAPins, Pins::kPortBPins};
// Pins with an analog function are analog at reset: AN0, AN1 on port A; AN2..AN5 (RB0..RB3)
// and AN9..AN11 (RB13..RB15) on port B.
constexpr std::uint32_t kAnselReset[2] = {0x0003u, 0xE00Fu};

enum Offset : std::uint32_t {
  kAnsel = 0x00,
  kTris = 0x10,
  kPort = 0x20,
  kLat = 0x30,
  kOdc = 0x40,
  kCnpu = 0x50,
  kCnpd = 0x60,
};

}  // namespace

Ports::Ports(Board& board) : board_(board) {
  for (int p = 0; p < 2; ++p) {
    regs_[p] = PortRegisters{kAnselReset[p], kPinMask[p], 0, 0, 0, 0};
    for (std::uint32_t off : {kAnsel, kTris, kPort, kLat, kOdc, kCnpu, kCnpd}) {
      board.bus().claim(*this, kBase[p] + off);
    }
    apply_to_pins(p);
  }
}

std::uint32_t Ports::read(std::uint32_t pa) {
  const int p = pa >= kBase[1] ? 1 : 0;
  const PortRegisters& r = regs_[p];
  switch (pa - kBase[p]) {
    case kAnsel: return r.ansel;
    case kTris: return r.tris;
    case kPort: {
      std::uint32_t value = 0;
      for (int bit = 0; bit < kPinCount[p]; ++bit) {
        Pin& pin = board_.pins().port_pin(p == 0 ? Port::A : Port::B, bit);
        const bool analog = (r.ansel >> bit) & 1u;
        if (!analog && pin.level()) value |= 1u << bit;
      }
      return value;
    }
    case kLat: return r.lat;
    case kOdc: return r.odc;
    case kCnpu: return r.cnpu;
    case kCnpd: return r.cnpd;
  }
  return 0;
}

void Ports::write(std::uint32_t pa, Op op, std::uint32_t value) {
  const int p = pa >= kBase[1] ? 1 : 0;
  PortRegisters& r = regs_[p];
  const std::uint32_t mask = kPinMask[p];
  switch (pa - kBase[p]) {
    case kAnsel: r.ansel = apply_masked(op, r.ansel, value, kAnselReset[p]); break;
    case kTris: r.tris = apply_masked(op, r.tris, value, mask); break;
    case kPort:  // writes to PORT go to the latch
    case kLat: r.lat = apply_masked(op, r.lat, value, mask); break;
    case kOdc: r.odc = apply_masked(op, r.odc, value, mask); break;
    case kCnpu: r.cnpu = apply_masked(op, r.cnpu, value, mask); break;
    case kCnpd: r.cnpd = apply_masked(op, r.cnpd, value, mask); break;
  }
  apply_to_pins(p);
}

void Ports::apply_to_pins(int p) {
  const PortRegisters& r = regs_[p];
  // Only the pins whose settings changed (a byte written to LATB moves a few data pins).
  const PortRegisters& was = applied_[p];
  std::uint32_t changed = (r.ansel ^ was.ansel) | (r.tris ^ was.tris) | (r.lat ^ was.lat) |
                          (r.odc ^ was.odc) | (r.cnpu ^ was.cnpu) | (r.cnpd ^ was.cnpd);
  if (!applied_once_[p]) changed = kPinMask[p];
  applied_[p] = r;
  applied_once_[p] = true;
  changed &= kPinMask[p];
  while (changed != 0) {
    const int bit = __builtin_ctz(changed);
    changed &= changed - 1;
    auto b = [bit](std::uint32_t reg) { return ((reg >> bit) & 1u) != 0; };
    board_.pins().port_pin(p == 0 ? Port::A : Port::B, bit)
        .set_port(!b(r.tris), b(r.lat), b(r.odc), b(r.cnpu), b(r.cnpd), b(r.ansel));
  }
}

KESTREL_MCU_DEVICE(10, Ports);

}  // namespace kestrel::board
