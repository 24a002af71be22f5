// The board's view of the register description, runtime/sfr_table.h, at compile time.
//
// For every register of the table:
//   reg::NAME::id, reg::NAME::pa    its identity and physical address
//   reg::NAME::FIELD                each field: .first, .width, .mask(), .get(word), .put(word, v)
//   kRegisters[id]                  name, address, companions, reset value, what a read does, and
//                                   the writable, clearable and command bits its fields give
//   cfg::DEVCFGn::FIELD             the fields of the configuration words the board reads
// and for every interrupt request of the table, irq::NAME (its number) and vector::NAME.
//
// Devices name registers and bits only through these; no other board file writes an address, a
// bit position or a request number.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "sfr_table.h"

namespace kestrel::board {

// A register write: the register itself (Write) or one of its companions.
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

enum class ReadKind : std::uint8_t { steady, pure, pops };
enum class Access : std::uint8_t { rw, ro, rc, cmd };

struct Field {
  unsigned first;
  unsigned width;
  Access access;

  constexpr std::uint32_t mask() const {
    return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << first;
  }
  constexpr std::uint32_t get(std::uint32_t word) const { return (word & mask()) >> first; }
  constexpr std::uint32_t put(std::uint32_t word, std::uint32_t value) const {
    return (word & ~mask()) | ((value << first) & mask());
  }
  constexpr bool in(std::uint32_t word) const { return (word & mask()) != 0; }
};

struct RegisterInfo {
  const char* name;
  std::uint32_t pa;
  bool companions;
  std::uint32_t reset;
  ReadKind read;
  std::uint32_t writable;   // rw fields
  std::uint32_t clearable;  // rc fields
  std::uint32_t command;    // cmd fields
  std::uint32_t implemented;

  // The stored value after a write: rw bits take the operation, rc bits can only go to 0, ro
  // bits keep what the hardware put there, command bits are never stored.
  constexpr std::uint32_t apply(Op op, std::uint32_t old, std::uint32_t value) const {
    const std::uint32_t next = board::apply(op, old, value);
    return (old & ~(writable | clearable)) | (next & writable) | (old & next & clearable);
  }
  // Whether reading changes nothing; whether the value moves only with accesses and events.
  constexpr bool pure_read() const { return read != ReadKind::pops; }
  constexpr bool steady_read() const { return read == ReadKind::steady; }
};

namespace detail {

constexpr std::uint32_t bits_of(std::initializer_list<Field> fields, Access access, bool all) {
  std::uint32_t mask = 0;
  for (const Field& f : fields) {
    if (all || f.access == access) mask |= f.mask();
  }
  return mask;
}

constexpr RegisterInfo describe(const char* name, std::uint32_t pa, int companions,
                                std::uint32_t reset, ReadKind read,
                                std::initializer_list<Field> fields) {
  return RegisterInfo{name,
                      pa,
                      companions != 0,
                      reset,
                      read,
                      bits_of(fields, Access::rw, false),
                      bits_of(fields, Access::rc, false),
                      bits_of(fields, Access::cmd, false),
                      bits_of(fields, Access::rw, true)};
}

}  // namespace detail

#define KESTREL_BOARD_NO_FIELD(NAME, FIRST, WIDTH, ACCESS)

#define KESTREL_BOARD_ID(NAME, PA, CSI, RESET, READ, FIELDS) NAME,
enum class Id : std::uint16_t { KESTREL_SFR_TABLE(KESTREL_BOARD_ID, KESTREL_BOARD_NO_FIELD) count };
#undef KESTREL_BOARD_ID

inline constexpr std::size_t kRegisterCount = static_cast<std::size_t>(Id::count);

#define KESTREL_BOARD_FIELD_VALUE(NAME, FIRST, WIDTH, ACCESS) Field{FIRST, WIDTH, Access::ACCESS},
#define KESTREL_BOARD_INFO(NAME, PA, CSI, RESET, READ, FIELDS) \
  detail::describe(#NAME, PA, CSI, RESET, ReadKind::READ, {FIELDS}),
inline constexpr RegisterInfo kRegisters[] = {
    KESTREL_SFR_TABLE(KESTREL_BOARD_INFO, KESTREL_BOARD_FIELD_VALUE)};
#undef KESTREL_BOARD_INFO
#undef KESTREL_BOARD_FIELD_VALUE

constexpr const RegisterInfo& info(Id id) { return kRegisters[static_cast<std::size_t>(id)]; }

// reg::SPI1STAT::id, reg::SPI1STAT::pa, reg::SPI1STAT::SPIROV, ...
#define KESTREL_BOARD_FIELD(NAME, FIRST, WIDTH, ACCESS) \
  inline constexpr Field NAME{FIRST, WIDTH, Access::ACCESS};
#define KESTREL_BOARD_REGISTER(NAME, PA, CSI, RESET, READ, FIELDS) \
  namespace NAME {                                                  \
  inline constexpr Id id = Id::NAME;                                \
  inline constexpr std::uint32_t pa = PA;                           \
  FIELDS                                                            \
  }
namespace reg {
KESTREL_SFR_TABLE(KESTREL_BOARD_REGISTER, KESTREL_BOARD_FIELD)
}  // namespace reg
#undef KESTREL_BOARD_REGISTER

// cfg::DEVCFG1::index (its place in ImageProperties::devcfg), cfg::DEVCFG1::FPBDIV, ...
#define KESTREL_BOARD_CONFIG_WORD(NAME, INDEX, FIELDS) \
  namespace NAME {                                    \
  inline constexpr int index = INDEX;                 \
  FIELDS                                              \
  }
namespace cfg {
KESTREL_CONFIG_TABLE(KESTREL_BOARD_CONFIG_WORD, KESTREL_BOARD_FIELD)
}  // namespace cfg
#undef KESTREL_BOARD_CONFIG_WORD
#undef KESTREL_BOARD_FIELD
#undef KESTREL_BOARD_NO_FIELD

// irq::T5 (the request's number: its bit across IFS0/IFS1) and vector::T5.
#define KESTREL_BOARD_IRQ(NAME, IRQ, VECTOR) inline constexpr int NAME = IRQ;
namespace irq {
KESTREL_IRQ_TABLE(KESTREL_BOARD_IRQ)
}  // namespace irq
#undef KESTREL_BOARD_IRQ
#define KESTREL_BOARD_VECTOR(NAME, IRQ, VECTOR) inline constexpr int NAME = VECTOR;
namespace vector {
KESTREL_IRQ_TABLE(KESTREL_BOARD_VECTOR)
}  // namespace vector
#undef KESTREL_BOARD_VECTOR

}  // namespace kestrel::board
