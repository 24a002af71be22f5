#include "board/mcu/dma.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "board/core/access_tape.h"
#include "plib_uart_dma.h"
#include "sfr.h"

namespace kestrel::board {
namespace {

namespace dmacon = reg::DMACON;
namespace con = reg::DCH1CON;
namespace econ = reg::DCH1ECON;
namespace flag = reg::DCH1INT;

// The interrupt flags of DCH1INT (CHERIF .. CHSDIF) and their enables (CHERIE .. CHSDIE).
constexpr std::uint32_t kFlags = flag::CHERIF.mask() | flag::CHTAIF.mask() | flag::CHCCIF.mask() |
                                 flag::CHBCIF.mask() | flag::CHDHIF.mask() | flag::CHDDIF.mask() |
                                 flag::CHSHIF.mask() | flag::CHSDIF.mask();
constexpr unsigned kEnableShift = flag::CHERIE.first - flag::CHERIF.first;

// Every register object of the firmware, with the physical address of its register.
struct RegisterObject {
  const volatile void* object;
  std::uint32_t pa;
};
#define KESTREL_REGISTER_OBJECTS_1(NAME, PA) \
  RegisterObject{&NAME##CLR, (PA) + 4u}, RegisterObject{&NAME##SET, (PA) + 8u}, RegisterObject{&NAME##INV, (PA) + 12u},
#define KESTREL_REGISTER_OBJECTS_0(NAME, PA)
#define KESTREL_REGISTER_OBJECTS(NAME, PA, CSI, RESET, READ, FIELDS) \
  RegisterObject{&NAME, PA}, KESTREL_REGISTER_OBJECTS_##CSI(NAME, PA)
#define KESTREL_REGISTER_NO_FIELD(NAME, FIRST, WIDTH, ACCESS)
const RegisterObject kRegisterObjects[] = {
    KESTREL_SFR_TABLE(KESTREL_REGISTER_OBJECTS, KESTREL_REGISTER_NO_FIELD)};
#undef KESTREL_REGISTER_NO_FIELD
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

Dma::Dma(Board& board)
    : board_(board),
      dmacon_(board.bus().claim<&Dma::read_dmacon, &Dma::write_dmacon>(*this, dmacon::id)),
      dmastat_(board.bus().claim(*this, reg::DMASTAT::id)),
      dmaaddr_(board.bus().claim(*this, reg::DMAADDR::id)),
      con_(board.bus().claim<&Dma::read_con, &Dma::write_con>(*this, con::id)),
      econ_(board.bus().claim<nullptr, &Dma::write_econ>(*this, econ::id)),
      int_(board.bus().claim<nullptr, &Dma::write_int>(*this, flag::id)),
      ssa_(board.bus().claim<nullptr, &Dma::write_block>(*this, reg::DCH1SSA::id)),
      dsa_(board.bus().claim<nullptr, &Dma::write_block>(*this, reg::DCH1DSA::id)),
      ssiz_(board.bus().claim<nullptr, &Dma::write_block>(*this, reg::DCH1SSIZ::id)),
      dsiz_(board.bus().claim<nullptr, &Dma::write_block>(*this, reg::DCH1DSIZ::id)),
      csiz_(board.bus().claim<nullptr, &Dma::write_block>(*this, reg::DCH1CSIZ::id)),
      dat_(board.bus().claim(*this, reg::DCH1DAT::id)),
      cell_event_(*this, Event::Calls<&Dma::cell>{}) {
  board.bus().claim<&Dma::read_sptr>(*this, reg::DCH1SPTR::id);
  board.bus().claim<&Dma::read_dptr>(*this, reg::DCH1DPTR::id);
  board.bus().claim<&Dma::read_cptr>(*this, reg::DCH1CPTR::id);
  request_listener_ = board.intc().on_request([this](int irq) { on_request(irq); });
  watch_requests();
  // Only an enabled channel moves a cell, and only the firmware enables it.
  board.add_memory_writer([this] { return enabled(); });
}

bool Dma::enabled() const { return con_.test(con::CHEN); }

std::uint32_t Dma::size_of(const Register& reg) const {
  return reg.value() == 0 ? 0x10000u : reg.value();
}

std::uint32_t Dma::read_dmacon(Register& r) { return dmacon::DMABUSY.put(r.value(), cell_busy_); }

void Dma::write_dmacon(Register& r, Op op, std::uint32_t value) {
  const bool was_on = r.test(dmacon::ON);
  r.store(op, value);
  if (was_on && !r.test(dmacon::ON)) reset_pointers();
  try_start();
}

std::uint32_t Dma::read_con(Register& r) { return con::CHBUSY.put(r.value(), enabled() || cell_busy_); }

void Dma::write_con(Register& r, Op op, std::uint32_t value) {
  const bool was_enabled = enabled();
  r.store(op, value);  // CHEDET is the controller's own: kept
  if (r.test(con::CHCHN)) throw BoardError("DMA channel 1: channel chaining (CHCHN) is not modelled");
  if (!was_enabled && enabled()) {
    // A start request that is asserted now counts as soon as the channel is on.
    const int start_irq = static_cast<int>(econ_.get(econ::CHSIRQ));
    if (econ_.test(econ::SIRQEN) && board_.intc().request_asserted(start_irq)) r.put(con::CHEDET, 1);
    try_start();
  }
}

void Dma::write_econ(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  watch_requests();
  // CFORCE and CABORT are commands: a 1 written acts (also through SET and INV), they read 0.
  const bool command = op == Op::Write || op == Op::Set || op == Op::Inv;
  if (command && econ::CABORT.in(value)) abort();
  if (command && econ::CFORCE.in(value) && (enabled() || con_.test(con::CHAED))) start_event();
}

void Dma::write_int(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  set_flags(0);
}

void Dma::write_block(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  reset_pointers();  // a new start address or size starts the block afresh
}

void Dma::on_request(int irq) {
  if (!enabled() && !con_.test(con::CHAED)) return;
  if (econ_.test(econ::AIRQEN) && irq == static_cast<int>(econ_.get(econ::CHAIRQ))) {
    abort();
    return;
  }
  if (econ_.test(econ::SIRQEN) && irq == static_cast<int>(econ_.get(econ::CHSIRQ))) start_event();
}

void Dma::watch_requests() {
  // on_request acts on CHAIRQ with AIRQEN and on CHSIRQ with SIRQEN alone; a request number the
  // controller has no flag for is never raised.
  const auto request = [](std::uint32_t irq) { return irq < 64 ? std::uint64_t{1} << irq : 0; };
  std::uint64_t irqs = 0;
  if (econ_.test(econ::AIRQEN)) irqs |= request(econ_.get(econ::CHAIRQ));
  if (econ_.test(econ::SIRQEN)) irqs |= request(econ_.get(econ::CHSIRQ));
  board_.intc().watch_requests(request_listener_, irqs);
}

void Dma::start_event() {
  con_.put(con::CHEDET, 1);
  try_start();
}

void Dma::try_start() {
  if (cell_busy_ || !con_.test(con::CHEDET) || !enabled()) return;
  if (!dmacon_.test(dmacon::ON) || suspended()) return;
  con_.put(con::CHEDET, 0);
  cell_busy_ = true;
  board_.scheduler().schedule_in(cell_event_, kCellCycles);
}

void Dma::cell() {
  if (!enabled() || !dmacon_.test(dmacon::ON)) {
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
    const std::uint8_t byte = read_byte(ssa_.value() + sptr_);
    write_byte(dsa_.value() + dptr_, byte);
    ++cptr_;
    ++moved_;
    if (++sptr_ == source_size) {
      sptr_ = 0;
      flags |= flag::CHSDIF.mask();
    } else if (sptr_ == source_size / 2) {
      flags |= flag::CHSHIF.mask();
    }
    if (++dptr_ == destination_size) {
      dptr_ = 0;
      flags |= flag::CHDDIF.mask();
    } else if (dptr_ == destination_size / 2) {
      flags |= flag::CHDHIF.mask();
    }
    if (econ_.test(econ::PATEN) && byte == dat_.get(reg::DCH1DAT::CHPDAT)) {
      pattern_end = true;
      break;
    }
  }
  cptr_ = 0;
  ++cells_;
  flags |= flag::CHCCIF.mask();
  cell_busy_ = false;
  if (pattern_end || moved_ >= block_bytes) {
    end_block(flags | flag::CHBCIF.mask());
  } else {
    set_flags(flags);
  }
  try_start();  // an event that came during the cell
}

void Dma::end_block(std::uint32_t flags) {
  ++blocks_;
  reset_pointers();
  if (!con_.test(con::CHAEN)) {
    con_.put(con::CHEN, 0);
    con_.put(con::CHEDET, 0);
  }
  set_flags(flags);
}

void Dma::abort() {
  board_.scheduler().cancel(cell_event_);
  cell_busy_ = false;
  reset_pointers();
  con_.put(con::CHEN, 0);
  con_.put(con::CHEDET, 0);
  set_flags(flag::CHTAIF.mask());
}

void Dma::reset_pointers() {
  sptr_ = 0;
  dptr_ = 0;
  cptr_ = 0;
  moved_ = 0;
}

void Dma::set_flags(std::uint32_t flags) {
  int_.set(int_.value() | (flags & kFlags));
  const std::uint32_t raised = int_.value() & kFlags;
  const std::uint32_t enables = (int_.value() >> kEnableShift) & kFlags;
  if (flags != 0 && (raised & enables) != 0) board_.intc().raise(irq::DMA1);
}

volatile std::uint8_t* Dma::host_byte(std::uint32_t pa, bool write) {
  for (const Mapping& m : mappings_) {
    if (pa >= m.pa && pa - m.pa < m.size) return m.host + (pa - m.pa);
  }
  return memory_ ? memory_(pa, write) : nullptr;
}

std::uint8_t Dma::read_byte(std::uint32_t pa) {
  dmastat_.set(reg::DMASTAT::DMACH.put(0, 1));  // RDWR = 0: a read by channel 1
  dmaaddr_.set(pa);
  if (in_register_space(pa)) {
    return static_cast<std::uint8_t>(board_.bus().read(pa, 1, nullptr));
  }
  if (volatile std::uint8_t* byte = host_byte(pa, false)) return *byte;
  set_flags(flag::CHERIF.mask());
  throw BoardError("DMA channel 1 read " + hex(pa) +
                   ", which is neither a register nor an object mapped for DMA");
}

void Dma::write_byte(std::uint32_t pa, std::uint8_t value) {
  dmastat_.set(reg::DMASTAT::RDWR.put(reg::DMASTAT::DMACH.put(0, 1), 1));  // a write by channel 1
  dmaaddr_.set(pa);
  if (in_register_space(pa)) {
    board_.bus().write(pa, value, 1);  // the data sheet's byte-lane write
    return;
  }
  if (volatile std::uint8_t* byte = host_byte(pa, true)) {
    *byte = value;
    board_.memory_written();  // the threads may see it (idle passes end here)
    return;
  }
  set_flags(flag::CHERIF.mask());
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

KESTREL_MCU_DEVICE(Dma);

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
