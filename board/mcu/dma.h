// The DMA controller (DMACON, DMASTAT, DMAADDR) and its channel 1 (DCH1CON .. DCH1DAT).
//
// Controller: ON enables transfers; SUSPEND holds them (a cell already under way finishes, and
// DMABUSY reads 1 until it has); turning the controller off resets the channel's pointers.
//
// Channel: enabled by CHEN; CHPRI is kept (with one channel modelled there is nothing to
// arbitrate). A start event is the interrupt request CHSIRQ with SIRQEN set, or a CFORCE write;
// it is noted in CHEDET and starts one cell: DCH1CSIZ bytes, each read from DCH1SSA + SPTR and
// written to DCH1DSA + DPTR. A cell takes kCellCycles; an event that comes while a cell is
// under way waits in CHEDET for the next. Both pointers count up to their size (DCH1SSIZ,
// DCH1DSIZ, 16 bits, 0 meaning 65536) and start over; the block is complete when the larger of
// the two sizes has been moved. With PATEN, a byte equal to DCH1DAT (low 8 bits) ends the block
// once it has been written. At the end of a block CHBCIF is set, the pointers reset, and the
// channel is disabled unless CHAEN keeps it on. The abort request CHAIRQ (with AIRQEN) and
// CABORT end the transfer with CHTAIF and reset the pointers. Events while the channel is
// disabled count only with CHAED; a start request that is asserted when the channel is enabled
// (UART2's transmit request while its condition holds; for other requests, their flag) starts
// a cell at once. Flags: CHSHIF/CHSDIF at half and end of the source, CHDHIF/CHDDIF
// likewise for the destination, CHCCIF after each cell, CHBCIF, CHTAIF, CHERIF; when a flag and
// its enable (DCH1INT's CHxxIE bits) are both set, request DMA1 is raised. Writing a size or
// start address resets the pointers. Channel chaining is not modelled and stops the run.
//
// Addresses are physical. Registers are reached through the bus (a cell that writes U2TXREG is
// a write of UART2's transmit register). Memory: the firmware's objects live in host memory, so
// the firmware asks for an object's physical address through kestrel_dma_physical_address and
// the controller maps the object into a window of the chip's data RAM (physical 0x00000000 to
// 0x00007FFF), each new object after the last, 4-byte aligned; a register object gives its own
// register's address. The channel then reads and writes the object itself. An address that is
// neither a register nor inside a mapped object stops the run with a message naming it. When
// the board runs the chip's own image (board/emulator), its objects live in the emulated RAM
// and flash at their physical addresses, and set_memory gives the controller those.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "board/core/board.h"

namespace kestrel::board {

class Dma : public Device {
 public:
  // One cell of a byte: the read and the write through the bus matrix, one peripheral-bus
  // access each, and the channel's arbitration.
  static constexpr Cycles kCellCycles = 6;
  static constexpr std::uint32_t kRamBase = 0x00000000u;
  static constexpr std::uint32_t kRamSize = 0x00008000u;

  explicit Dma(Board& board);

  std::string_view name() const override { return "DMA"; }

  bool suspended() const { return dmacon_.test(reg::DMACON::SUSPEND); }
  std::uint64_t cells_moved() const { return cells_; }
  std::uint64_t blocks_done() const { return blocks_; }

  // The physical address the controller uses for `size` bytes of firmware memory at `address`.
  std::uint32_t map(const volatile void* address, std::uint32_t size);

  // Memory beyond the mapped objects: the host byte behind physical `pa`, or nullptr where
  // there is none (or, for a write, none that can be written).
  using Memory = std::function<volatile std::uint8_t*(std::uint32_t pa, bool write)>;
  void set_memory(Memory memory) { memory_ = std::move(memory); }

 private:
  struct Mapping {
    volatile std::uint8_t* host;
    std::uint32_t size;
    std::uint32_t pa;
  };

  bool enabled() const;
  std::uint32_t size_of(const Register& reg) const;  // 0 means 65536
  std::uint32_t read_dmacon(Register& r);
  void write_dmacon(Register& r, Op op, std::uint32_t value);
  std::uint32_t read_con(Register& r);
  void write_con(Register& r, Op op, std::uint32_t value);
  void write_econ(Register& r, Op op, std::uint32_t value);
  void write_int(Register& r, Op op, std::uint32_t value);
  void write_block(Register& r, Op op, std::uint32_t value);
  std::uint32_t read_sptr(Register&) { return sptr_; }
  std::uint32_t read_dptr(Register&) { return dptr_; }
  std::uint32_t read_cptr(Register&) { return cptr_; }
  void start_event();
  void try_start();
  void cell();
  void end_block(std::uint32_t flags);
  void abort();
  void reset_pointers();
  void set_flags(std::uint32_t flags);
  void on_request(int irq);
  // Tells the interrupt controller which requests on_request acts on (after each DCH1ECON write).
  void watch_requests();
  std::uint8_t read_byte(std::uint32_t pa);
  void write_byte(std::uint32_t pa, std::uint8_t value);
  volatile std::uint8_t* host_byte(std::uint32_t pa, bool write);

  Board& board_;
  Register& dmacon_;
  Register& dmastat_;
  Register& dmaaddr_;
  Register& con_;
  Register& econ_;
  Register& int_;
  Register& ssa_;
  Register& dsa_;
  Register& ssiz_;
  Register& dsiz_;
  Register& csiz_;
  Register& dat_;
  std::uint32_t sptr_ = 0, dptr_ = 0, cptr_ = 0;
  std::uint32_t moved_ = 0;  // bytes of the current block
  bool cell_busy_ = false;
  Event cell_event_;
  std::uint64_t cells_ = 0;
  std::uint64_t blocks_ = 0;
  std::vector<Mapping> mappings_;
  std::uint32_t next_pa_ = kRamBase;
  Memory memory_;
  int request_listener_ = 0;
};

}  // namespace kestrel::board
