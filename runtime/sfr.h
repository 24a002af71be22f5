// Special function registers under their data-sheet names, expanded from sfr_table.h.
//
// Chip: every register is an extern "C" volatile 32-bit word; the linker script generated from
//       the same table places it at its address.
// Host: every register is an object with C linkage whose reads and writes go to the virtual
//       board's bus at the register's address (the board defines the objects).
//
// Bit views (TRISBbits.TRISB2, SPI1STATbits.SPITBE, ...), one per field of the table, are
// read-modify-write accessors over the register word, the same code on both sides. Each also
// names its bits: SPI1STATbits.SPIROV.mask, .first and .width are constants.
#pragma once

#include <stdint.h>

#include "sfr_table.h"

#if defined(KESTREL_HOST)

extern "C" uint32_t kestrel_sfr_read(uint32_t physical_address);
extern "C" void kestrel_sfr_write(uint32_t physical_address, uint32_t value);

// One register as the host sees it: its address, and accesses that reach the board's bus.
// Every object carries the board's two access functions itself, so code that refers to a
// register needs no symbol but the register's own name (an object module such as taskerel
// leaves exactly its register names undefined).
struct kestrel_sfr {
  uint32_t pa;
  uint32_t (*read_fn)(uint32_t physical_address);
  void (*write_fn)(uint32_t physical_address, uint32_t value);

  // Inlined at every use, so that the board sees where in the firmware each read is made.
  [[gnu::always_inline]] operator uint32_t() const { return read_fn(pa); }
  kestrel_sfr& operator=(uint32_t v) {
    write_fn(pa, v);
    return *this;
  }
  // Assigning one register to another copies the value, as on the chip, never the address.
  kestrel_sfr& operator=(const kestrel_sfr& other) { return *this = static_cast<uint32_t>(other); }
  kestrel_sfr& operator|=(uint32_t v) { return *this = static_cast<uint32_t>(*this) | v; }
  kestrel_sfr& operator&=(uint32_t v) { return *this = static_cast<uint32_t>(*this) & v; }
  kestrel_sfr& operator^=(uint32_t v) { return *this = static_cast<uint32_t>(*this) ^ v; }
};
using kestrel_sfr_t = kestrel_sfr;

#else

using kestrel_sfr_t = volatile uint32_t;

#endif

#define KESTREL_DECLARE_COMPANIONS_1(NAME) \
  extern "C" kestrel_sfr_t NAME##CLR;      \
  extern "C" kestrel_sfr_t NAME##SET;      \
  extern "C" kestrel_sfr_t NAME##INV;
#define KESTREL_DECLARE_COMPANIONS_0(NAME)
#define KESTREL_DECLARE_SFR(NAME, PA, CSI, RESET, READ, FIELDS) \
  extern "C" kestrel_sfr_t NAME;                                \
  KESTREL_DECLARE_COMPANIONS_##CSI(NAME)
#define KESTREL_NO_FIELD(NAME, FIRST, WIDTH, ACCESS)
KESTREL_SFR_TABLE(KESTREL_DECLARE_SFR, KESTREL_NO_FIELD)
#undef KESTREL_DECLARE_SFR

// A field of WIDTH bits from bit FIRST of register R.
template <kestrel_sfr_t& R, unsigned FIRST, unsigned WIDTH>
struct kestrel_sfr_field {
  static constexpr uint32_t mask = (WIDTH >= 32 ? 0xFFFFFFFFu : ((1u << WIDTH) - 1u)) << FIRST;
  static constexpr unsigned first = FIRST;
  static constexpr unsigned width = WIDTH;
  [[gnu::always_inline]] operator uint32_t() const {
    return (static_cast<uint32_t>(R) & mask) >> FIRST;
  }
  kestrel_sfr_field& operator=(uint32_t v) {
    R = (static_cast<uint32_t>(R) & ~mask) | ((v << FIRST) & mask);
    return *this;
  }
};

// REGbits: one member per field of the register.
#define KESTREL_BITVIEW_FIELD(NAME, FIRST, WIDTH, ACCESS) \
  [[no_unique_address]] kestrel_sfr_field<kestrel_register, FIRST, WIDTH> NAME;
#define KESTREL_BITVIEW(NAME, PA, CSI, RESET, READ, FIELDS) \
  template <kestrel_sfr_t& kestrel_register>                \
  struct NAME##bits_t {                                     \
    FIELDS                                                  \
  };                                                        \
  inline NAME##bits_t<NAME> NAME##bits;
KESTREL_SFR_TABLE(KESTREL_BITVIEW, KESTREL_BITVIEW_FIELD)
#undef KESTREL_BITVIEW
#undef KESTREL_BITVIEW_FIELD
#undef KESTREL_NO_FIELD

// Interrupt request numbers and vectors, as constants: KESTREL_IRQ_T5, KESTREL_VECTOR_T5, ...
#define KESTREL_DECLARE_IRQ(NAME, IRQ, VECTOR)           \
  constexpr int KESTREL_IRQ_##NAME = IRQ;                \
  constexpr int KESTREL_VECTOR_##NAME = VECTOR;
KESTREL_IRQ_TABLE(KESTREL_DECLARE_IRQ)
#undef KESTREL_DECLARE_IRQ
