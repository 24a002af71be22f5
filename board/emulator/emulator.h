// Runs a chip image (its ELF) on the board, instruction by instruction, under Unicorn.
//
// The emulated core sees the chip's memories at their physical addresses (chip_memories.h) and
// the register window 0x1F800000..0x1F8FFFFF as memory-mapped I/O that reaches the board's
// bus through Board::sfr_read and Board::sfr_write: the same devices, parts, access costs and
// observers as a native run. Time comes from the executed instructions (instruction_costs.h):
// at the start of every translated block the board's clock advances by the block's cost, and
// device events fall due on the way, on the same Scheduler as a native run.
//
// Between blocks, when the interrupt controller's best request lies above Status.IPL and
// Status.IE is set (EXL and ERL clear, INTCON.MVEC set), the core takes it through the entry
// stub (interrupt_entry.h). The wait instruction ends the emulator's slice; the board then
// waits as Board::wait_instruction does (sleep when OSCCON.SLPEN is set), and the core resumes
// after the wait, through the stub if an interrupt is taken.
//
// A run ends as a native one does: the board's end event throws RunEnded out of the instrumented
// point it fires in. Inside Unicorn's callbacks nothing may unwind, so the callbacks keep the
// exception, stop the core, and run() rethrows it. Faults of the emulated core (an access to no
// memory, a store to flash, an exception such as a reserved instruction or an address error)
// stop the run with a BoardError naming the address.
//
// A debugger (gdb_target.h) controls the run through a narrow interface: it stops the core
// before an instruction from a code hook of its own (stop_before: a breakpoint, the end of a
// step) or at the start of the next block from any thread (request_stop: Ctrl-C in gdb), and the
// emulator calls Debugger::stopped, at the start too, before the first instruction. When it
// returns, the core goes on from the PC. Simulated time stands still meanwhile, and the rest of a
// block the board charged before a stop inside it is not charged, nor checked for interrupts,
// again: a debugged run's outputs are those of an undebugged one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/core/board.h"
#include "board/emulator/chip_memories.h"
#include "board/emulator/coprocessor0.h"
#include "board/emulator/busy_waits.h"
#include "board/emulator/elf_image.h"
#include "board/emulator/execution_observer.h"
#include "board/emulator/idle_loop.h"
#include "board/emulator/instruction_costs.h"
#include "board/emulator/interrupt_entry.h"
#include "board/emulator/unicorn_engine.h"

namespace kestrel::board::emulator {

struct EmulationStats {
  std::uint64_t instructions = 0;
  std::uint64_t blocks = 0;
  std::uint64_t register_reads = 0;
  std::uint64_t register_writes = 0;
  std::uint64_t waits = 0;
  std::uint64_t skipped_passes = 0;  // identical passes of the scheduling loop skipped over
  Cycles skipped_cycles = 0;
  std::array<std::uint64_t, Cpu::kVectors> interrupts_taken{};
};

class Debugger {
 public:
  enum class Stop { kStart, kBreakpoint, kStep, kRequest };
  virtual ~Debugger() = default;
  // The core is stopped (the PC is where it goes on); returns when it may go on.
  virtual void stopped(Stop why) = 0;
};

class Emulator {
 public:
  // Loads the image into the chip's memories and connects the core to the board, which must
  // outlive the emulator. The board's own Cpu model stays idle (interrupts off), so handlers
  // bound natively are never called.
  Emulator(Board& board, const ElfImage& image);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Runs the image from its entry point until the board ends the run (RunEnded propagates) or
  // the modelled system faults (BoardError).
  void run();

  EmulationStats stats() const;
  // Whether identical passes of the scheduling loop are skipped over (idle_loop.h); on by default.
  void set_idle_skipping(bool on) { idle_.set_enabled(on); }
  // Whether the turns of busy waits (busy_waits.h) and the passes of the scheduling loop known
  // to repeat (idle_loop.h) are moved over and counted as executed instead of executed; on by
  // default. Either way the run and its counts are the same (the tests compare the two). An
  // observer sees every block, and a debugger's breakpoints and steps stop in any block, but the
  // work moved over has no blocks to show or stop in, so while either is there they are off.
  void set_shortcuts(bool on) {
    shortcuts_ = on && observer_ == nullptr && debugger_ == nullptr;
    idle_.set_known_passes(shortcuts_);
  }
  // Whether a pass with events in it that the known pass cannot see is moved over too, the core
  // catching up when one is seen (idle_loop.h); on by default, and only with the shortcuts. Either
  // way the run and its counts are the same (the tests compare the two).
  void set_unseen_events(bool on) { idle_.set_unseen_events(on); }
  // The scheduling loop's bookkeeping: how many passes were moved over how (for the tests).
  const IdleLoop& idle_loop() const { return idle_; }
  // Tells `observer` too what the core does (execution_observer.h); it must outlive the run.
  // One observer is called directly, several through a list.
  void add_observer(ExecutionObserver* observer) {
    observers_.add(observer);
    observer_ = observers_.only() != nullptr ? observers_.only() : &observers_;
    update_attention();
    idle_.set_observer(observer_);
    set_shortcuts(false);
  }
  // The debugger the run stops for, or nullptr; set before run().
  void set_debugger(Debugger* debugger) {
    debugger_ = debugger;
    update_attention();
    set_shortcuts(false);
  }
  // From a code hook at `address`, in the block being executed: stops before its instruction.
  void stop_before(std::uint32_t address, Debugger::Stop why);
  // From any thread: stops the core at the start of its next block of the image's code (not in
  // the emulator's own, such as the interrupt entry).
  void request_stop() { stop_requested_.store(true, std::memory_order_relaxed); }
  void cancel_stop_request() { stop_requested_.store(false, std::memory_order_relaxed); }
  const ElfImage& image() const { return image_; }
  Board& board() { return board_; }
  UnicornEngine& engine() { return engine_; }
  const Coprocessor0& coprocessor0() const { return cp0_; }
  ChipMemories& memories() { return memories_; }

 private:
  static void on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
  static std::uint64_t on_register_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* self);
  static void on_register_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                                void* self);
  static bool on_invalid(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                         void* self);
  static void on_exception(uc_engine* uc, std::uint32_t number, void* self);

  void block(std::uint32_t address, std::uint32_t size);
  // The rare cases at the start of a block, in this order: a stop under way, the emulator's own
  // code, the rest of a block charged before a debugger's stop, a debugger's stop request, the
  // vector entry of an interrupt being entered. Returns whether the block is to be charged.
  bool attend(std::uint32_t address);
  // attention_: whether a block must look at the rare cases (attend) at all.
  void update_attention() {
    attention_ = stopping_ || entering_ || debugger_ != nullptr || resume_at_ != kNoResume;
    unwatched_ = !attention_ && observer_ == nullptr;
    update_gate();
  }
  // gate_: whether the next block may take the plain block's path (see on_block), from what the
  // common block would look at first: nothing to attend to and no observer, no read of Count or
  // Cause to complete, the core not catching up with the board, and no request pending that the
  // core could take (interrupt_refused). Worked out after every block that did not take the plain
  // path, when the core starts and after a wait, and whenever the attention changes. A read of
  // Count or Cause closes it until the read is completed. A register access that is not a quiet
  // read (a quiet read fires nothing and changes nothing of the board) changes none of these but
  // the requests and the controller's last answer: it closes the gate when a request is pending,
  // and the next block that does not take the plain path works it out again.
  void update_gate() {
    gate_ = unwatched_ && !cp0_.read_pending() && idle_.behind() == 0 &&
            (!board_.intc().any_enabled_request() || interrupt_refused());
  }
  void close_gate_if_requested() {
    if (board_.intc().any_enabled_request()) gate_ = false;
  }
  // A block that the plain path did not take: the common block or block(), and the gate again.
  void other_block(std::uint32_t address, std::uint32_t size);
  // block()'s work for a busy wait's first block of known facts, entered through a taken branch
  // with the gate open (other_block).
  void busy_wait_block(std::uint32_t address, std::uint32_t size);
  // The common block's whole work (see on_block), or false when block() must do it.
  bool common_block(std::uint32_t address, std::uint32_t size);
  // What the block at `address` costs, entered straight from the one before it in the code or
  // through a taken branch (kTakenBranch more).
  Cycles block_cost(std::uint32_t address, std::uint32_t size, bool straight) const {
    const std::uint32_t pa = address & 0x1FFFFFFFu;
    if (!kProgramFlash.contains(pa, size)) return block_cost_elsewhere(address, size, straight);
    const std::size_t from = (pa - kProgramFlash.base) / 4;
    return (straight ? 0 : cost::kTakenBranch) + flash_costs_.cycles(from, from + size / 4);
  }
  // block_cost outside program flash: in boot flash, or anywhere else word by word.
  Cycles block_cost_elsewhere(std::uint32_t address, std::uint32_t size, bool straight) const;
  // What a block's start needs to know of it that follows from its address and size alone (the
  // image's code never changes): worked out when the block first runs and kept, so that the
  // common block costs a look-up and a few compares.
  struct BlockFacts {
    // Its cycles when entered straight (block_cost): a block is at most 512 instructions (QEMU's
    // limit), of at most 20 cycles each.
    std::uint16_t cost = 0;
    std::uint16_t size = 0;   // bytes; 0 for a slot no block has started at yet
    // The busy wait it begins when entered through a taken branch: 1 + its index (BusyWaits::at),
    // 0 for none.
    std::uint16_t loop = 0;
    // With a loop: a turn's cycles, its four instructions entered through a taken branch (at most
    // 4 x 20 + 1).
    std::uint8_t turn_cost = 0;
    bool in_main : 1 = false;        // it may be the scheduling loop's head (IdleLoop::at_block)
    bool writes_status : 1 = false;  // it holds an instruction that may change Status (status())
    bool plain : 1 = false;       // none of the above: not in main, no busy wait's start, Status kept
    bool main_plain : 1 = false;  // in main, and no Status written (no busy wait starts in main)
  };
  static_assert(sizeof(BlockFacts) == 8, "eight to a cache line");
  // The facts of the block at `address` of `size` bytes: kept for the blocks of program flash
  // reached through KSEG0 (where the image's code runs), worked out afresh elsewhere.
  const BlockFacts& facts(std::uint32_t address, std::uint32_t size) {
    const std::uint32_t slot = (address - kCodeBase) / 4;
    if (slot < kFactSlots && facts_[slot].size == size) [[likely]] return facts_[slot];
    return learn(address, size);
  }
  const BlockFacts& learn(std::uint32_t address, std::uint32_t size);
  static constexpr std::uint32_t kCodeBase = 0x80000000u | kProgramFlash.base;
  static constexpr std::uint32_t kFactSlots = kProgramFlash.size / 4;
  // The one place where executed blocks are counted: `times` runs of a block of `size` bytes.
  void count(std::uint32_t size, std::uint64_t times) {
    work_.blocks += times;
    work_.instructions += times * (size / 4);
  }
  // Counts them and advances the clock by `cycles` for each.
  void charge(std::uint32_t size, Cycles cycles, std::uint64_t times);
  // Status as the core holds it at the start of this block: read from the core once, and kept
  // while the blocks since then held no instruction that writes it (mtc0 to register 12, ei, di,
  // eret and the other CO-format instructions). Nothing else changes it between blocks but the
  // entry stub, a debugger and a stop of the core (an exception stops the run), which forget it.
  std::uint32_t status() {
    if (!status_known_) {
      status_ = engine_.status();
      status_known_ = true;
    }
    return status_;
  }
  void forget_status() { status_known_ = false; }
  // Whether take_interrupt would take nothing now and change nothing, known without asking the
  // core or the controller: Status kept (status()) refuses every request, or the controller's
  // last answer at its level still stands (take_interrupt's Unanswered).
  bool interrupt_refused() const { return status_known_ && refuses(status_); }
  // Whether take_interrupt takes nothing and changes nothing with the core's Status `status`:
  // the core refuses every request, or the controller's last answer at its level still stands.
  bool refuses(std::uint32_t status) const;
  // Takes the best request if the core accepts one now; returns whether it did. The core then
  // continues at the entry stub (with `jump`, its PC is set to it here; otherwise the caller
  // starts the core there): `resume` is where the interrupted code goes on after eret.
  bool take_interrupt(std::uint32_t resume, bool jump);
  void wait(std::uint32_t resume);
  // Keeps an exception thrown inside a callback and stops the core.
  void stop_with(std::exception_ptr exception);
  void stop_with_fault(std::string message);
  // stop_with for the exception being handled; a BoardError gets where() appended.
  void stop_with_current();
  // " (in the block at 0x9D000F8C (Timer5Handler))": where the core was.
  std::string where() const;
  std::uint32_t word_at(std::uint32_t address) const;
  // Moves over the turns of a busy wait (busy_waits.h) that end before the next event; `block`
  // is the facts of the loop's first block, of `size` bytes.
  void skip_busy_wait(const BlockFacts& block, std::uint32_t size);

  Board& board_;
  // What the start of every block reads and writes, kept together (on_block).
  std::unique_ptr<BlockFacts[]> facts_;  // by word of program flash, where a block starts (facts)
  CoreWork work_;
  std::uint32_t next_block_ = 0;  // where straight-line execution would go on
  std::uint32_t previous_block_ = 0;
  std::uint32_t current_block_ = 0;
  bool gate_ = false;      // see update_gate
  bool unwatched_ = true;  // no attention needed and no observer (update_attention)
  bool status_known_ = false;  // status_ holds the core's Status (status())
  std::uint32_t status_ = 0;
  ElfImage image_;
  ChipMemories memories_;
  InterruptEntry entry_;
  UnicornEngine engine_;  // closed before the memories it maps are freed
  Coprocessor0 cp0_;
  IdleLoop idle_;
  CostTable flash_costs_;
  CostTable boot_costs_;
  BusyWaits busy_waits_;
  BlockFacts elsewhere_;  // the last block's outside facts_
  EmulationStats stats_;  // its instructions, blocks and register reads are kept in work_
  bool shortcuts_ = true;
  ExecutionObservers observers_;
  ExecutionObserver* observer_ = nullptr;  // nullptr: nobody watches
  // The last question the interrupt controller had no request for: the level, and the counts
  // of events, register reads with side effects and register writes then. A read without side
  // effects (Bus::pure_read) changes nothing, the controller included; its charge may fire events,
  // which the count of events sees.
  struct Unanswered {
    int level = -1;
    std::uint64_t fired = 0;
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    bool operator==(const Unanswered&) const = default;
  };
  Unanswered unanswered_;
  Unanswered question(int level) const {
    return {level, board_.scheduler().fired(), impure_reads_, stats_.register_writes};
  }
  std::uint64_t impure_reads_ = 0;  // register reads with side effects
  bool entering_ = false;         // the stub ran; the next block is the vector entry
  int entering_vector_ = 0;
  std::exception_ptr pending_;
  bool stopping_ = false;
  // The debugger's side.
  static constexpr std::uint32_t kNoResume = 1;  // no instruction lies at an odd address
  Debugger* debugger_ = nullptr;
  std::atomic<bool> stop_requested_{false};
  bool debug_stop_ = false;
  Debugger::Stop debug_why_ = Debugger::Stop::kStart;
  std::uint32_t resume_at_ = kNoResume;  // the core stopped inside a charged block, before this
  bool attention_ = false;  // see update_attention
};

}  // namespace kestrel::board::emulator
