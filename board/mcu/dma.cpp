#include "board/mcu/dma.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "board/core/access_tape.h"
#include "plib_uart_dma.h"
#include "sfr.h"

namespace kestrel::board {
namespace {

constexpr std::uint32_t kDmacon = 0x1F883000u;
constexpr std::uint32_t kDmastat = 0x1F883010u;
constexpr std::uint32_t kDmaaddr = 0x1F883020u;
constexpr std::uint32_t kCon = 0x1F883120u;
constexpr std::uint32_t kEcon = 0x1F883130u;
constexpr std::uint32_t kInt = 0x1F883140u;
constexpr std::uint32_t kSsa = 0x1F883150u;
constexpr std::uint32_t kDsa = 0x1F883160u;
constexpr std::uint32_t kSsiz = 0x1F883170u;
constexpr std::uint32_t kDsiz = 0x1F883180u;
constexpr std::uint32_t kSptr = 0x1F883190u;
constexpr std::uint32_t kDptr = 0x1F8831A0u;
constexpr std::uint32_t kCsiz = 0x1F8831B0u;
constexpr std::uint32_t kCptr = 0x1F8831C0u;
constexpr std::uint32_t kDat = 0x1F8831D0u;

// DMACON
constexpr std::uint32_t kOn = 1u << 15;
constexpr std::uint32_t kSuspend = 1u << 12;
constexpr std::uint32_t kDmabusy = 1u << 11;
// DCH1CON
constexpr std::uint32_t kChbusy = 1u << 15;
constexpr std::uint32_t kChen = 1u << 7;
constexpr std::uint32_t kChaed = 1u << 6;
constexpr std::uint32_t kChchn = 1u << 5;
constexpr std::uint32_t kChaen = 1u << 4;
constexpr std::uint32_t kChedet = 1u << 2;
constexpr std::uint32_t kConWritable = 0x01F3u;  // CHCHNS, CHEN, CHAED, CHCHN, CHAEN, CHPRI
// DCH1ECON
constexpr std::uint32_t kCforce = 1u << 7;
constexpr std::uint32_t kCabort = 1u << 6;
constexpr std::uint32_t kPaten = 1u << 5;
constexpr std::uint32_t kSirqen = 1u << 4;
constexpr std::uint32_t kAirqen = 1u << 3;
constexpr std::uint32_t kEconWritable = 0x00FFFF38u;  // CHAIRQ, CHSIRQ, PATEN, SIRQEN, AIRQEN
// DCH1INT flags
constexpr std::uint32_t kCherif = 1u << 0;
constexpr std::uint32_t kChtaif = 1u << 1;
constexpr std::uint32_t kChccif = 1u << 2;
constexpr std::uint32_t kChbcif = 1u << 3;
constexpr std::uint32_t kChdhif = 1u << 4;
constexpr std::uint32_t kChddif = 1u << 5;
constexpr std::uint32_t kChshif = 1u << 6;
constexpr std::uint32_t kChsdif = 1u << 7;
constexpr std::uint32_t kIntWritable = 0x00FF00FFu;

// Every register object of the firmware, with the physical address of its register.
struct RegisterObject {
  const volatile void* object;
  std::uint32_t pa;
};
#define KESTREL_REGISTER_OBJECTS_1(NAME, PA) \
  RegisterObject{&NAME##CLR, (PA) + 4u}, RegisterObject{&NAME##SET, (PA) + 8u}, RegisterObject{&NAME##INV, (PA) + 12u},
#define KESTREL_REGISTER_OBJECTS_0(NAME, PA)
#define KESTREL_REGISTER_OBJECTS(NAME, PA, CSI) \
  RegisterObject{&NAME, PA}, KESTREL_REGISTER_OBJECTS_##CSI(NAME, PA)
const RegisterObject kRegisterObjects[] = {KESTREL_SFR_TABLE(KESTREL_REGISTER_OBJECTS)};
#undef KESTREL_REGISTER_OBJECTS
#undef KESTREL_REGISTER_OBJECTS_0
#undef KESTREL_REGISTER_OBJECTS_1

bool in_register_space(std::uint32_t pa) {
  return pa >= Bus::kSfrBase && pa - Bus::kSfrBase < Bus::kSfrSize;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

Dma::Dma(Board& board) : board_(board), cell_event_([this] { cell(); }) {
  for (std::uint32_t pa : {kDmacon, kDmastat, kDmaaddr, kCon, kEcon, kInt, kSsa, kDsa, kSsiz, kDsiz,
                           kSptr, kDptr, kCsiz, kCptr, kDat}) {
    board.bus().claim(*this, pa);
  }
  board.intc().on_request([this](int irq) { on_request(irq); });
}

bool Dma::enabled() const { return (con_ & kChen) != 0; }

std::uint32_t Dma::size_of(std::uint32_t reg) const { return reg == 0 ? 0x10000u : reg; }

std::uint32_t Dma::read(std::uint32_t pa) {
  switch (pa) {
    case kDmacon: return dmacon_ | (cell_busy_ ? kDmabusy : 0u);
    case kDmastat: return dmastat_;
    case kDmaaddr: return dmaaddr_;
    case kCon: return con_ | ((enabled() || cell_busy_) ? kChbusy : 0u);
    case kEcon: return econ_;
    case kInt: return int_;
    case kSsa: return ssa_;
    case kDsa: return dsa_;
    case kSsiz: return ssiz_;
    case kDsiz: return dsiz_;
    case kSptr: return sptr_;
    case kDptr: return dptr_;
    case kCsiz: return csiz_;
    case kCptr: return cptr_;
    case kDat: return dat_;
  }
  return 0;
}

void Dma::write(std::uint32_t pa, Op op, std::uint32_t value) {
  // CFORCE and CABORT are commands: writing them as one acts, they always read 0.
  const bool command = op == Op::Write || op == Op::Set || op == Op::Inv;
  switch (pa) {
    case kDmacon: {
      const bool was_on = (dmacon_ & kOn) != 0;
      dmacon_ = apply_masked(op, dmacon_, value, kOn | kSuspend);
      if (was_on && !(dmacon_ & kOn)) reset_pointers();
      try_start();
      return;
    }
    case kDmastat:
    case kDmaaddr:
    case kSptr:
    case kDptr:
    case kCptr:
      return;  // read-only
    case kCon: {
      const bool was_enabled = enabled();
      con_ = (con_ & kChedet) | (apply(op, con_, value) & kConWritable);
      if (con_ & kChchn) throw BoardError("DMA channel 1: channel chaining (CHCHN) is not modelled");
      if (!was_enabled && enabled()) {
        // A start request that is asserted now counts as soon as the channel is on.
        const int start_irq = static_cast<int>((econ_ >> 8) & 0xFFu);
        if ((econ_ & kSirqen) && board_.intc().request_asserted(start_irq)) con_ |= kChedet;
        try_start();
      }
      return;
    }
    case kEcon:
      econ_ = apply_masked(op, econ_, value, kEconWritable);
      if (command && (value & kCabort)) abort();
      if (command && (value & kCforce) && (enabled() || (con_ & kChaed))) start_event();
      return;
    case kInt:
      int_ = apply_masked(op, int_, value, kIntWritable);
      set_flags(0);
      return;
    case kSsa: ssa_ = apply(op, ssa_, value); break;
    case kDsa: dsa_ = apply(op, dsa_, value); break;
    case kSsiz: ssiz_ = apply(op, ssiz_, value) & 0xFFFFu; break;
    case kDsiz: dsiz_ = apply(op, dsiz_, value) & 0xFFFFu; break;
    case kCsiz: csiz_ = apply(op, csiz_, value) & 0xFFFFu; break;
    case kDat: dat_ = apply(op, dat_, value) & 0xFFu; return;
  }
  reset_pointers();  // a new start address or size starts the block afresh
}

void Dma::on_request(int irq) {
  if (!enabled() && !(con_ & kChaed)) return;
  if ((econ_ & kAirqen) && irq == static_cast<int>((econ_ >> 16) & 0xFFu)) {
    abort();
    return;
  }
  if ((econ_ & kSirqen) && irq == static_cast<int>((econ_ >> 8) & 0xFFu)) start_event();
}

void Dma::start_event() {
  con_ |= kChedet;
  try_start();
}

void Dma::try_start() {
  if (cell_busy_ || !(con_ & kChedet) || !enabled()) return;
  if (!(dmacon_ & kOn) || suspended()) return;
  con_ &= ~kChedet;
  cell_busy_ = true;
  board_.scheduler().schedule_in(cell_event_, kCellCycles);
}

void Dma::cell() {
  if (!enabled() || !(dmacon_ & kOn)) {
    cell_busy_ = false;  // disabled meanwhile: the cell does not move
    return;
  }
  const std::uint32_t cell_bytes = size_of(csiz_);
  const std::uint32_t source_size = size_of(ssiz_);
  const std::uint32_t destination_size = size_of(dsiz_);
  const std::uint32_t block_bytes = std::max(source_size, destination_size);
  std::uint32_t flags = 0;
  bool pattern_end = false;
  for (cptr_ = 0; cptr_ < cell_bytes && moved_ < block_bytes;) {
    const std::uint8_t byte = read_byte(ssa_ + sptr_);
    write_byte(dsa_ + dptr_, byte);
    ++cptr_;
    ++moved_;
    if (++sptr_ == source_size) {
      sptr_ = 0;
      flags |= kChsdif;
    } else if (sptr_ == source_size / 2) {
      flags |= kChshif;
    }
    if (++dptr_ == destination_size) {
      dptr_ = 0;
      flags |= kChddif;
    } else if (dptr_ == destination_size / 2) {
      flags |= kChdhif;
    }
    if ((econ_ & kPaten) && byte == (dat_ & 0xFFu)) {
      pattern_end = true;
      break;
    }
  }
  cptr_ = 0;
  ++cells_;
  flags |= kChccif;
  cell_busy_ = false;
  if (pattern_end || moved_ >= block_bytes) {
    end_block(flags | kChbcif);
  } else {
    set_flags(flags);
  }
  try_start();  // an event that came during the cell
}

void Dma::end_block(std::uint32_t flags) {
  ++blocks_;
  reset_pointers();
  if (!(con_ & kChaen)) con_ &= ~(kChen | kChedet);
  set_flags(flags);
}

void Dma::abort() {
  board_.scheduler().cancel(cell_event_);
  cell_busy_ = false;
  reset_pointers();
  con_ &= ~(kChen | kChedet);
  set_flags(kChtaif);
}

void Dma::reset_pointers() {
  sptr_ = 0;
  dptr_ = 0;
  cptr_ = 0;
  moved_ = 0;
}

void Dma::set_flags(std::uint32_t flags) {
  int_ |= flags & 0xFFu;
  if (flags != 0 && ((int_ & 0xFFu) & ((int_ >> 16) & 0xFFu)) != 0) board_.intc().raise(kIrqChannel1);
}

volatile std::uint8_t* Dma::host_byte(std::uint32_t pa, bool write) {
  for (const Mapping& m : mappings_) {
    if (pa >= m.pa && pa - m.pa < m.size) return m.host + (pa - m.pa);
  }
  return memory_ ? memory_(pa, write) : nullptr;
}

std::uint8_t Dma::read_byte(std::uint32_t pa) {
  dmastat_ = 1u;  // DMACH = 1, RDWR = 0: a read by channel 1
  dmaaddr_ = pa;
  if (in_register_space(pa)) {
    return static_cast<std::uint8_t>(board_.bus().read(pa & ~3u) >> (8 * (pa & 3u)));
  }
  if (volatile std::uint8_t* byte = host_byte(pa, false)) return *byte;
  set_flags(kCherif);
  throw BoardError("DMA channel 1 read " + hex(pa) +
                   ", which is neither a register nor an object mapped for DMA");
}

void Dma::write_byte(std::uint32_t pa, std::uint8_t value) {
  dmastat_ = (1u << 3) | 1u;  // RDWR = 1: a write by channel 1
  dmaaddr_ = pa;
  if (in_register_space(pa)) {
    board_.bus().write(pa & ~3u, static_cast<std::uint32_t>(value) << (8 * (pa & 3u)));
    return;
  }
  if (volatile std::uint8_t* byte = host_byte(pa, true)) {
    *byte = value;
    return;
  }
  set_flags(kCherif);
  throw BoardError("DMA channel 1 wrote " + hex(pa) +
                   ", which is neither a register nor an object mapped for DMA");
}

std::uint32_t Dma::map(const volatile void* address, std::uint32_t size) {
  const auto* at = static_cast<const volatile std::uint8_t*>(address);
  for (const auto& reg : kRegisterObjects) {
    const auto* object = static_cast<const volatile std::uint8_t*>(reg.object);
    if (at >= object && at < object + 4) return reg.pa + static_cast<std::uint32_t>(at - object);
  }
  if (size == 0) size = 1;
  for (const Mapping& m : mappings_) {
    if (at >= m.host && at + size <= m.host + m.size) {
      return m.pa + static_cast<std::uint32_t>(at - m.host);
    }
  }
  const std::uint32_t pa = next_pa_;
  if (size > kRamBase + kRamSize - pa) {
    throw BoardError("DMA: no room left in the data RAM window for " + std::to_string(size) +
                     " more bytes of firmware memory");
  }
  mappings_.push_back(Mapping{const_cast<volatile std::uint8_t*>(at), size, pa});
  next_pa_ = pa + ((size + 3u) & ~3u);
  return pa;
}

KESTREL_MCU_DEVICE(50, Dma);

}  // namespace kestrel::board

// The firmware's physical address of an object for DMA (plib_uart_dma.h).
extern "C" std::uint32_t kestrel_dma_physical_address(const volatile void* address,
                                                      std::uint32_t size) {
  using kestrel::board::AccessTape;
  using kestrel::board::Board;
  using kestrel::board::Dma;
  return AccessTape::primitive(AccessTape::kDmaAddress, 0, [&] {
    return Board::current().device<Dma>().map(address, size);
  });
}
