// Fast-forwarding over identical passes of the image's scheduling loop, recognised from the
// emulated core's own state.
//
// The native board recognises an idle pass from the threads' yields (board/core/idle_passes.h).
// The chip image's yields leave no trace, but the emulator sees everything the core's next steps
// depend on: its registers and its RAM. The loop head is the target of the latest backward
// branch inside main (the scheduling loop's `while (1)`). At every visit of the head the core's
// state is taken: the general registers, HI, LO and Status, and the RAM the image uses (its
// .data and .bss, and the stack from the stack pointer up). A pass is quiet when, since the last
// visit, no device event fired, no register was written, every register read was free of side
// effects, and neither an interrupt, a wait nor a core-timer access happened.
//
// Two consecutive quiet passes that end in the state they began in, read the same registers with
// the same values and took the same cycles show that the loop repeats itself: the next pass
// starts from the same state and sees the same inputs, so it is the same pass again, and so is
// every pass until a device event changes something. The clock then moves over the whole passes
// that fit before the next event in one step; the first pass that can see the event runs for real,
// at the cycle it would have run at without the skip. An image without a symbol for main is
// never skipped over.
//
// A pass that returns to the state it began in is remembered as the loop's known pass: its
// state, its register reads with their values, its cycles, whether the loop head was entered
// straight (without the taken-branch cycle) at its start and end, and the work it did
// (instructions, blocks, register reads). At a visit where the core is in that state again, the
// head is entered the same way and every register the pass reads still holds the value it read
// (the reads are pure, so the visit reads them again through the bus), the next pass is that pass
// again, as long as no event falls due during it. Where the rules above would execute such a pass
// only to confirm what is already known (the first passes after an event that changed nothing
// the loop sees), the pass is not executed: the clock moves over its cycles and the core's
// counters take its work, so that everything, the report's counts included, comes out as if it
// had run. As with the rules above, a register whose value moves with time alone (a timer's
// count; no Kestrel loop reads one) is caught only when it reads differently from the pass.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "board/core/board.h"
#include "board/emulator/chip_memories.h"
#include "board/emulator/elf_image.h"
#include "board/emulator/execution_observer.h"
#include "board/emulator/unicorn_engine.h"

namespace kestrel::board::emulator {

// What the core has executed: the counters a pass's work is measured and credited in.
struct CoreWork {
  std::uint64_t instructions = 0;
  std::uint64_t blocks = 0;
  std::uint64_t register_reads = 0;

  CoreWork operator-(const CoreWork& o) const {
    return {instructions - o.instructions, blocks - o.blocks, register_reads - o.register_reads};
  }
  CoreWork& operator+=(const CoreWork& o) {
    instructions += o.instructions;
    blocks += o.blocks;
    register_reads += o.register_reads;
    return *this;
  }
};

class IdleLoop {
 public:
  // `work` is the core's counters, which passes not executed are credited to.
  IdleLoop(Board& board, UnicornEngine& engine, ChipMemories& memories, const ElfImage& image, CoreWork& work);

  // At the start of the block at `address`, entered after the block at `previous`; `straight`
  // says whether it follows that block in the code (no taken-branch cycle). Skips the clock
  // forward when the loop has shown that it repeats itself; `straight` then says how the head is
  // entered after the passes moved over.
  void at_block(std::uint32_t address, std::uint32_t previous, bool& straight) {
    if (!enabled_) return;
    if (address - main_begin_ < main_size_ && previous - main_begin_ < main_size_ && address <= previous &&
        address != head_) {
      head_ = address;
      have_state_ = false;
      known_valid_ = false;
    }
    if (address == head_) visit(straight);
  }
  bool in_main(std::uint32_t address) const { return address - main_begin_ < main_size_; }
  // A register read without side effects, and its value.
  void on_pure_read(std::uint32_t pa, std::uint32_t value) {
    if (reads_.size() < kLongestPass) {
      reads_.emplace_back(pa, value);
    } else {
      ++activity_;
    }
  }
  // `times` such reads of the same register and value.
  void on_pure_reads(std::uint32_t pa, std::uint32_t value, std::uint64_t times) {
    const std::uint64_t room = kLongestPass - std::min<std::size_t>(reads_.size(), kLongestPass);
    const std::uint64_t kept = std::min(times, room);
    reads_.insert(reads_.end(), kept, {pa, value});
    activity_ += times - kept;
  }
  // Anything else that can make the next pass differ.
  void on_activity() { ++activity_; }

  // Off, every pass runs (the tests compare the two).
  void set_enabled(bool enabled) { enabled_ = enabled; }
  // Off, the passes that confirm the known pass run too (the tests compare the two).
  void set_known_passes(bool on) { known_passes_ = on; }
  // Told of every skip (the profiler); nullptr for nobody.
  void set_observer(ExecutionObserver* observer) { observer_ = observer; }
  std::uint32_t head() const { return head_; }
  std::uint64_t skipped_passes() const { return skipped_passes_; }
  Cycles skipped_cycles() const { return skipped_cycles_; }

 private:
  static constexpr std::size_t kLongestPass = 256;
  static constexpr int kRegisters = 34;  // $1..$31, HI, LO, Status

  struct State {
    std::array<std::uint32_t, kRegisters> registers{};
    std::vector<std::uint8_t> ram;
    bool operator==(const State&) const = default;
  };
  using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  void visit(bool& straight);
  void capture(State& state);
  // The rules' bookkeeping at a visit that ends a pass of `cycles` with `reads_`, in the state
  // current_: returns whether the loop has shown that it repeats itself.
  bool conclude(bool quiet, Cycles cycles, bool straight);
  // Whether the known pass follows from here, entered as `straight` says.
  bool known_follows(bool straight) const;
  void skip_to_next_event();

  Board& board_;
  UnicornEngine& engine_;
  ChipMemories& memories_;
  CoreWork& work_;
  std::uint32_t main_begin_ = 0;
  std::uint32_t main_size_ = 0;  // 0: no main, nothing is skipped
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ram_ranges_;  // physical [begin, end)
  std::array<int, kRegisters> register_ids_{};

  bool enabled_ = true;
  bool known_passes_ = true;
  ExecutionObserver* observer_ = nullptr;
  std::uint32_t head_ = 0;
  bool have_state_ = false;
  State state_, current_;
  Reads reads_, previous_reads_;
  std::uint64_t activity_ = 0;
  std::uint64_t visit_activity_ = 0;
  std::uint64_t visit_fired_ = 0;
  Cycles visit_at_ = 0;
  CoreWork visit_work_;
  bool visit_straight_ = false;  // how the head was entered at the last visit
  Cycles previous_cycles_ = 0;
  bool previous_repeated_ = false;
  // The known pass (see above).
  bool known_valid_ = false;
  State known_state_;
  Reads known_reads_;
  Cycles known_cycles_ = 0;
  bool known_enters_straight_ = false;
  bool known_leaves_straight_ = false;
  CoreWork known_work_;
  std::uint64_t skipped_passes_ = 0;
  Cycles skipped_cycles_ = 0;
};

}  // namespace kestrel::board::emulator
