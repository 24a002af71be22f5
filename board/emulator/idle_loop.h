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
#pragma once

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

class IdleLoop {
 public:
  IdleLoop(Board& board, UnicornEngine& engine, ChipMemories& memories, const ElfImage& image);

  // At the start of the block at `address`, entered after the block at `previous`. Skips the
  // clock forward when the loop has shown that it repeats itself.
  void at_block(std::uint32_t address, std::uint32_t previous) {
    if (!enabled_) return;
    if (address - main_begin_ < main_size_ && previous - main_begin_ < main_size_ && address <= previous &&
        address != head_) {
      head_ = address;
      have_state_ = false;
    }
    if (address == head_) visit();
  }
  // A register read without side effects, and its value.
  void on_pure_read(std::uint32_t pa, std::uint32_t value) {
    if (reads_.size() < kLongestPass) {
      reads_.emplace_back(pa, value);
    } else {
      ++activity_;
    }
  }
  // Anything else that can make the next pass differ.
  void on_activity() { ++activity_; }

  // Off, every pass runs (the tests compare the two).
  void set_enabled(bool enabled) { enabled_ = enabled; }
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
  void visit();
  void capture(State& state);

  Board& board_;
  UnicornEngine& engine_;
  ChipMemories& memories_;
  std::uint32_t main_begin_ = 0;
  std::uint32_t main_size_ = 0;  // 0: no main, nothing is skipped
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ram_ranges_;  // physical [begin, end)
  std::array<int, kRegisters> register_ids_{};

  bool enabled_ = true;
  ExecutionObserver* observer_ = nullptr;
  std::uint32_t head_ = 0;
  bool have_state_ = false;
  State state_, current_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads_, previous_reads_;
  std::uint64_t activity_ = 0;
  std::uint64_t visit_activity_ = 0;
  std::uint64_t visit_fired_ = 0;
  Cycles visit_at_ = 0;
  Cycles previous_cycles_ = 0;
  bool previous_repeated_ = false;
  std::uint64_t skipped_passes_ = 0;
  Cycles skipped_cycles_ = 0;
};

}  // namespace kestrel::board::emulator
