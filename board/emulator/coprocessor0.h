// The parts of coprocessor 0 the board supplies, because Unicorn's model of them is not the
// chip's:
//
//   Count    counts at half the system clock on the board's own clock (Cpu::core_timer), so
//            that it reads the same in a native run and frozen in sleep. QEMU's Count follows
//            the host's time, or none.
//   Compare  when Count reaches it, the core timer's request (IRQ 0, CTIF) is raised in the
//            interrupt controller and Cause.TI is set; writing Compare clears Cause.TI.
//   Cause    RIPL (bits 15..10) holds the level of the interrupt the core took last, as the
//            external interrupt controller presents it; QEMU's Cause ignores writes to them.
//
// The image's code is scanned once for the instructions that reach these registers (mfc0 of
// Count and Cause, mtc0 of Count and Compare), and each gets a code hook at its own address. A
// write takes the register operand before the instruction executes. A read records the value,
// and the hook on the next instruction (or the next block, for a read in a branch delay slot)
// puts it in the destination register after QEMU's mfc0 has written its own. Hooked instructions
// that follow each other (a read and the one after it) share one code hook over their addresses:
// Unicorn calls a code hook for every instruction in its range, and looks through all of an
// engine's code hooks at every call, so fewer hooks make each call cheaper.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "board/core/board.h"
#include "board/emulator/elf_image.h"
#include "board/emulator/unicorn_engine.h"

namespace kestrel::board::emulator {

class Coprocessor0 {
 public:
  static constexpr int kCoreTimerIrq = 0;

  Coprocessor0(Board& board, UnicornEngine& engine, const ElfImage& image);
  ~Coprocessor0();
  Coprocessor0(const Coprocessor0&) = delete;
  Coprocessor0& operator=(const Coprocessor0&) = delete;

  // The level of the interrupt being taken (Cause.RIPL from now on).
  void set_requested_level(int level) { requested_level_ = level; }
  // Completes a register read whose value is still to be put in place.
  void complete_read() {
    if (read_pending()) put_pending();
  }
  bool read_pending() const { return pending_.reg >= 0; }
  // Cause as the image reads it, from the core's: RIPL and TI from the board.
  std::uint32_t cause(std::uint32_t core_cause) const;
  // Number of instructions hooked.
  std::size_t hooked() const;
  // Called at every access to the core timer (the idle loop counts them as activity).
  std::function<void()> on_timer_access;
  // Called at every read of Cause, whose TI bit a compare event sets (the idle loop does not
  // move a pass that reads it over such an event).
  std::function<void()> on_cause_read;

 private:
  enum Action : std::uint8_t {
    kComplete = 1,     // the previous instruction read Count or Cause
    kReadCount = 2,
    kReadCause = 4,
    kWriteCount = 8,
    kWriteCompare = 16,
  };
  struct Site {
    std::uint32_t address;
    std::uint8_t actions;
    int reg;  // the instruction's rt
  };
  // Hooked instructions one after the other, under one code hook.
  struct Run {
    Coprocessor0* self;
    std::uint32_t first;      // the first one's address
    std::vector<Site> sites;  // one for each instruction from `first` on
  };
  struct Pending {
    int reg = -1;
    bool cause = false;
    std::uint32_t value = 0;
  };
  static void on_site(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user_data);
  void at(const Site& site);
  void put_pending();
  void schedule_compare();

  Board& board_;
  UnicornEngine& engine_;
  std::vector<std::unique_ptr<Run>> runs_;
  Pending pending_;
  int requested_level_ = 0;
  bool compare_written_ = false;
  std::uint32_t compare_ = 0;
  bool timer_interrupt_ = false;
  Event compare_event_;
  std::shared_ptr<Coprocessor0*> alive_;  // the board's sleep listener outlives this object
};

}  // namespace kestrel::board::emulator
