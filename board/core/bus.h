// The register bus: physical address to register, with the CLR/SET/INV companions decoded once.
//
// The bus holds one Register per register of the description (runtime/sfr_table.h,
// board/core/registers.h): its stored value, from the description's reset value, and the
// handlers of the device that claimed it. A device claims each register it implements, by name,
// once, when the board is built, and binds at most a read and a write handler to it:
//
//   bus.claim<&Spi1::read_buf, &Spi1::write_buf>(*this, reg::SPI1BUF::id);
//   bus.claim<nullptr, &Spi1::write_con>(*this, reg::SPI1CON::id);  // reads give the stored word
//   bus.claim(*this, reg::CHECON::id);                               // storage alone
//
// An access is then one look-up and at most one indirect call: a read without a handler gives
// the stored value; a write without a handler stores through the description (rw bits take the
// operation, rc bits can only be cleared, ro and command bits keep). A handler does what the
// register does beyond that, and calls Register::store itself where the write stores. A write to
// a companion reaches the handler as an operation on the base register (Op::Clr, Op::Set,
// Op::Inv), so no device decodes companion addresses. An access to an address no device claims
// stops the run with a BoardError that names the address and, where the table knows it, the
// register.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/core/registers.h"

namespace kestrel::board {

// A fault of the modelled system that ends the run (unclaimed address, unbound vector, ...).
class BoardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Device;
class Bus;

// One register of the description as the board holds it.
class Register {
 public:
  const RegisterInfo& info() const { return *info_; }
  Id id() const { return static_cast<Id>(info_ - kRegisters); }
  std::uint32_t pa() const { return info_->pa; }
  Device* device() const { return device_; }

  // The stored word (for a register with a read handler, what the device keeps there).
  std::uint32_t value() const { return value_; }
  // Sets the stored word directly: the hardware's own bits, a value computed by the device.
  void set(std::uint32_t value) { value_ = value; }
  // Stores a write through the description (RegisterInfo::apply); returns the new value.
  std::uint32_t store(Op op, std::uint32_t value) { return value_ = info_->apply(op, value_, value); }
  // A field of the stored word.
  std::uint32_t get(Field field) const { return field.get(value_); }
  bool test(Field field) const { return field.in(value_); }
  void put(Field field, std::uint32_t v) { value_ = field.put(value_, v); }

  using ReadHandler = std::uint32_t (*)(Device&, Register&);
  // A write with its operation known: one for each of Op's four (the register and its CLR, SET
  // and INV companions), so that the handler does not decode the operation again.
  using WriteHandler = void (*)(Device&, Register&, std::uint32_t);
  using WriteHandlers = std::array<WriteHandler, 4>;

 private:
  friend class Bus;
  const RegisterInfo* info_ = nullptr;
  std::uint32_t value_ = 0;
  Device* device_ = nullptr;
  ReadHandler read_ = nullptr;
  WriteHandlers write_ = {};  // by Op; without a device's handler, the store of that operation
  const Register* lanes_kept_by_ = nullptr;  // Bus::write_lanes_kept_by
};

// An on-chip peripheral: claims its registers when it is constructed.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::string_view name() const = 0;
  // Called once every device of the board exists: finds the devices and pins this one works
  // with (Board::device<T>() belongs here, never on an access's path).
  virtual void connect() {}
  // For a register whose read takes something out (a FIFO's head), the value that read would
  // give, without taking it: for a debugger's view of the registers (Bus::peek). By default the
  // register's stored word.
  virtual std::uint32_t peek(const Register& r) const { return r.value(); }
  // Adds this device's section to the run report, if it has one.
  virtual void report(nlohmann::json& /*report*/) const {}
};

class Bus {
 public:
  static constexpr std::uint32_t kSfrBase = 0x1F800000u;
  static constexpr std::uint32_t kSfrSize = 0x00100000u;

  Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Claims register `id` (and its companions) for `device`, binding its handlers: Read a member
  // `std::uint32_t (D::*)(Register&)`, Write a member `void (D::*)(Register&, Op, std::uint32_t)`,
  // either nullptr for the default. A register is claimed once; a second claim is an error.
  template <auto Read = nullptr, auto Write = nullptr, class D>
  Register& claim(D& device, Id id) {
    Register::ReadHandler read = nullptr;
    if constexpr (!std::is_null_pointer_v<decltype(Read)>) {
      read = [](Device& d, Register& r) -> std::uint32_t { return (static_cast<D&>(d).*Read)(r); };
    }
    return bind(device, id, read,
                {&write_op<Write, D, Op::Write>, &write_op<Write, D, Op::Clr>, &write_op<Write, D, Op::Set>,
                 &write_op<Write, D, Op::Inv>});
  }

  // Narrow writes to `reg` keep the other lanes of `keeper`'s stored word: for a register whose
  // device passes its writes on to `keeper` (a port's PORT to its LAT).
  void write_lanes_kept_by(Id reg, Id keeper) { at(reg).lanes_kept_by_ = &at(keeper); }

  Register& at(Id id) { return registers_[static_cast<std::size_t>(id)]; }
  const Register& at(Id id) const { return registers_[static_cast<std::size_t>(id)]; }

  // `pure`, when given, tells whether the read had no side effect. Inline: the firmware's
  // register access reaches the register's storage or its handler with no call in between.
  std::uint32_t read(std::uint32_t pa, bool* pure = nullptr) {
    const Slot& s = slot(pa);
    if (s.reg == nullptr) [[unlikely]] unclaimed("read of unclaimed address ", pa);
    // Reading a CLR, SET or INV companion gives no defined value on the chip; the board gives 0.
    if (pure) *pure = s.pure;
    if (s.op != Op::Write) return 0;
    return read_register(*s.reg);
  }
  void write(std::uint32_t pa, std::uint32_t value) {
    // An address outside the register space goes straight to the error, with no kNone to
    // choose: the error leaves the write, so the slot's place needs no merge of the two ways.
    const std::uint32_t offset = pa - kSfrBase;
    if (!in_space(offset)) [[unlikely]] unclaimed("write of unclaimed address ", pa);
    const Slot& s = slot_at(offset);
    if (s.reg == nullptr) [[unlikely]] unclaimed("write of unclaimed address ", pa);
    Register& r = *s.reg;
    r.write_[static_cast<std::size_t>(s.op)](*r.device_, r, value);
  }
  // A byte (1) or halfword (2) access at `pa`, any lane of its word, with the data sheet's
  // byte-lane rule: a read gives the lanes of the word read; a write changes only its lanes.
  // Through CLR, SET and INV that is the word write with the other lanes 0 (their zero bits
  // change nothing); to a register itself it is the word write whose other lanes keep the
  // register's current value (what peek gives), or are 0 where a read would take something out.
  std::uint32_t read(std::uint32_t pa, unsigned bytes, bool* pure);
  void write(std::uint32_t pa, std::uint32_t value, unsigned bytes);
  // The value a read of `pa` would give, without its side effects and without charging time:
  // for a register whose read takes something out, what its device says that read would give
  // (Device::peek). A companion gives 0. For debuggers and tests.
  std::uint32_t peek(std::uint32_t pa);

  // What an access of an address is: its slot in the table of the register space.
  struct Slot {
    Register* reg = nullptr;  // claimed registers only
    Op op = Op::Write;
    bool pure = false;    // reading changes nothing (a companion reads 0 and is pure)
    bool steady = false;  // and the value moves only with accesses and events (never a companion)
    // A read gives the register's stored word: the register itself, not a companion, and
    // without a read handler (both fixed when the register is claimed).
    bool stored = false;
  };
  // What a read of `pa` is: whether it gives a register's stored word with nothing to call
  // (`stored`), the register then (`reg`, otherwise not to be used), and its read kinds
  // (pure_read, steady_read). The slot itself, fixed once its register is claimed: a reference
  // to it stays good for the board's life, so a read's path keeps one pointer, not the fields.
  const Slot& stored(std::uint32_t pa) const { return slot(pa); }
  // The register whose stored word a read of `pa` gives (as `stored` tells), or nullptr.
  const Register* stored_register(std::uint32_t pa) const {
    const Slot& s = slot(pa);
    return s.stored ? s.reg : nullptr;
  }

  bool claimed(std::uint32_t pa) const { return slot(pa).reg != nullptr; }
  // Whether reading `pa` has no side effect (a companion reads 0 and is pure).
  bool pure_read(std::uint32_t pa) const { return slot(pa).pure; }
  // Whether the value read at `pa` changes only with accesses and device events (never a
  // companion).
  bool steady_read(std::uint32_t pa) const { return slot(pa).steady; }

  // "0x1F886110 (TRISB)" or "0x1F8861F0".
  static std::string describe(std::uint32_t pa);
  // The physical address of a register by name ("TRISBSET" included); 0 when unknown.
  static std::uint32_t address_of(std::string_view name);

 private:
  const Slot& slot(std::uint32_t pa) const {
    // Outside the register space, or not word-aligned: the unclaimed slot.
    const std::uint32_t offset = pa - kSfrBase;
    if (!in_space(offset)) [[unlikely]] return kNone;
    return slot_at(offset);
  }
  // Whether `offset` from kSfrBase is a word of the register space. (The space's size is a
  // power of two: one test of the offset's bits tests both.)
  static bool in_space(std::uint32_t offset) {
    static_assert((kSfrSize & (kSfrSize - 1)) == 0);
    return (offset & ~(kSfrSize - 4u)) == 0;
  }
  // The slot of the word at `offset` (in_space): a slot per word, the word-aligned offset scaled
  // straight to the slot's place in the table (an address's scaled index), with no shift down
  // and up.
  const Slot& slot_at(std::uint32_t offset) const {
    static_assert(sizeof(Slot) % 4 == 0);
    return *reinterpret_cast<const Slot*>(reinterpret_cast<const char*>(slots_.data()) +
                                          std::size_t{offset} * (sizeof(Slot) / 4));
  }
  [[noreturn]] static void unclaimed(const char* what, std::uint32_t pa);
  static const Slot kNone;
  // A write of one operation: the device's handler with the operation as a constant, or, with
  // no handler (Write nullptr), the store through the description.
  template <auto Write, class D, Op op>
  static void write_op(Device& d, Register& r, std::uint32_t v) {
    if constexpr (std::is_null_pointer_v<decltype(Write)>) {
      r.store(op, v);
    } else {
      (static_cast<D&>(d).*Write)(r, op, v);
    }
  }
  Register& bind(Device& device, Id id, Register::ReadHandler read, const Register::WriteHandlers& write);
  static std::uint32_t read_register(Register& r) { return r.read_ ? r.read_(*r.device_, r) : r.value_; }

  std::array<Register, kRegisterCount> registers_;
  std::vector<Slot> slots_;
};

}  // namespace kestrel::board
