// The register bus: physical address to device, with the CLR/SET/INV companions decoded once.
//
// A device claims the registers it implements. A write to a companion reaches the device as an
// operation on the base register (Op::Clr, Op::Set, Op::Inv), so no device decodes companion
// addresses itself. An access to an address no device claims stops the run with a BoardError
// that names the address and, where the register table knows it, the register.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrel::board {

// A fault of the modelled system that ends the run (unclaimed address, unbound vector, ...).
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Op : std::uint8_t { Write, Clr, Set, Inv };

// The value a register holds after `op` with `value` on `old`.
constexpr std::uint32_t apply(Op op, std::uint32_t old, std::uint32_t value) {
  switch (op) {
    case Op::Write: return value;
    case Op::Clr: return old & ~value;
    case Op::Set: return old | value;
    case Op::Inv: return old ^ value;
  }
  return old;
}

// Writes only the bits of `writable`; the others keep their old value.
constexpr std::uint32_t apply_masked(Op op, std::uint32_t old, std::uint32_t value,
                                     std::uint32_t writable) {
  return (old & ~writable) | (apply(op, old, value) & writable);
}

class Device {
 public:
  virtual ~Device() = default;
  virtual std::string_view name() const = 0;
  // `pa` is always the base register's physical address.
  virtual std::uint32_t read(std::uint32_t pa) = 0;
  virtual void write(std::uint32_t pa, Op op, std::uint32_t value) = 0;
  // The value a read of the register would give, without the read's side effects and without
  // time passing: for a debugger's view of the registers. A device whose read pops a FIFO or
  // clears a flag gives the value that read would take.
  virtual std::uint32_t peek(std::uint32_t pa) { return read(pa); }
  // True when reading the register changes nothing (a status or data register whose read pops
  // nothing). Polls of such registers can be part of an idle pass of the scheduling loop.
  virtual bool pure_read(std::uint32_t /*pa*/) const { return false; }
  // True when, besides being pure, the register's value changes only with a register access or
  // a device event, never with time alone (a status flag, unlike a running counter). A busy
  // wait on such a register can be skipped up to the next event (Board::sfr_read).
  virtual bool steady_read(std::uint32_t /*pa*/) const { return false; }
  // Adds this device's section to the run report, if it has one.
  virtual void report(nlohmann::json& /*report*/) const {}
};

class Bus {
 public:
  static constexpr std::uint32_t kSfrBase = 0x1F800000u;
  static constexpr std::uint32_t kSfrSize = 0x00100000u;

  Bus();

  // Claims the register at `pa` (and its companions when the register table says it has them).
  void claim(Device& device, std::uint32_t pa);
  // Claims each of the registers at `addresses`.
  void claim_all(Device& device, const std::vector<std::uint32_t>& addresses);

  // `pure`, when given, tells whether the read had no side effect.
  std::uint32_t read(std::uint32_t pa, bool* pure = nullptr);
  // What read(pa) would give, with no side effect (Device::peek); a companion gives 0.
  std::uint32_t peek(std::uint32_t pa);
  void write(std::uint32_t pa, std::uint32_t value);

  bool claimed(std::uint32_t pa) const;
  // Whether reading `pa` has no side effect (Device::pure_read; a companion reads 0 and is pure).
  bool pure_read(std::uint32_t pa) const;
  // Whether the value read at `pa` changes only with accesses and device events
  // (Device::steady_read; never a companion).
  bool steady_read(std::uint32_t pa) const;

  // "0x1F886110 (TRISB)" or "0x1F8861F0".
  static std::string describe(std::uint32_t pa);
  // The physical address of a register by name ("TRISBSET" included); 0 when unknown.
  static std::uint32_t address_of(std::string_view name);
  // Whether the table gives the register at `pa` CLR/SET/INV companions.
  static bool has_companions(std::uint32_t pa);

 private:
  struct Slot {
    Device* device = nullptr;
    std::uint32_t base = 0;
    Op op = Op::Write;
  };
  const Slot& slot(std::uint32_t pa) const;

  std::vector<Slot> slots_;
};

}  // namespace kestrel::board
