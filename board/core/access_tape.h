// The tape of the limit benchmark: everything the firmware got from the board in one run, so
// that the same run can be repeated on a board stripped to a cycle counter per access.
//
// Recording, every primitive the native firmware calls (register reads and writes, the CPU
// primitives, thread yields, the DMA address look-up) appends one entry with what it returned,
// a wait on the core timer (kestrel_core_timer_wait_until) two for each run of its polls up to
// one after which handlers may have run (how many polls, and what the last read), and every
// interrupt the CPU dispatches is noted with the entry count and handler depth at
// which it was taken. Replaying, with no board at all, each primitive only checks that it is the
// one on the tape, charges its cycles to a counter and returns the recorded value; the recorded
// handlers run at the same points. The firmware, whose control flow depends only on what the
// primitives return, then takes exactly the recorded path, and the replay's wall time is that of
// the firmware itself plus a counter per access: the fastest any board can run it.
// (board/boards/limit_main.cpp; docs/benchmarks.md.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/core/scheduler.h"

namespace kestrel::board {

class AccessTape {
 public:
  // What an entry's `what` holds besides a register address (addresses are 0x1F8xxxxx).
  enum Primitive : std::uint32_t {
    kNop = 1,
    kWait,
    kInterruptsDisable,
    kInterruptsRestore,
    kInterruptsEnable,
    kMultivector,
    kCoreTimerRead,
    kCoreTimerWrite,
    kThreadYield,
    kDmaAddress,
    kCoreTimerPolls,  // a run of polls of a wait on the core timer: their count
    kWriteFlag = 0x80000000u,  // ORed into a register address for a write
  };
  struct Entry {
    std::uint32_t what;   // a register address (with kWriteFlag for a write) or a Primitive
    std::uint32_t value;  // the value read or written, or what the primitive returned
  };
  struct Dispatch {
    std::uint64_t at;     // entries before it
    int depth;            // handlers running when it was taken
    void (*handler)();
  };

  // The tape being recorded or replayed, if any (one per process).
  static AccessTape* active() { return active_; }
  bool replaying() const { return replaying_; }
  void start_recording() {
    replaying_ = false;
    set_active(this);
  }
  void stop_recording() { set_active(nullptr); }

  // A primitive of the firmware, `what`, costing `cost` cycles: `on_board` does it on the
  // board. Without a tape that is all; recording, its value goes on the tape; replaying, the
  // board is not asked and the recorded value is returned after the handlers due then have run.
  template <class OnBoard>
  static std::uint32_t primitive(std::uint32_t what, Cycles cost, OnBoard&& on_board) {
    AccessTape* tape = active_;
    if (tape == nullptr) [[likely]] return on_board();
    if (tape->replaying_) {
      const std::uint32_t value = tape->next(what, cost);
      tape->take_interrupts();
      return value;
    }
    const std::size_t entry = tape->begin(what);
    const std::uint32_t value = on_board();
    tape->finish(entry, value);
    return value;
  }

  // Recording: reserves the entry of a primitive being called; `finish` gives its value.
  std::size_t begin(std::uint32_t what) {
    entries_.push_back(Entry{what, 0});
    return entries_.size() - 1;
  }
  void finish(std::size_t entry, std::uint32_t value) { entries_[entry].value = value; }
  void note_dispatch(void (*handler)(), int depth) {
    dispatches_.push_back(Dispatch{entries_.size(), depth, handler});
  }

  // Replaying: the next primitive, which must be `what`; returns its recorded value. Ends the
  // replay (throws RunEnded) where the recorded run ended.
  std::uint32_t next(std::uint32_t what, Cycles cost) {
    if (position_ + 1 >= entries_.size()) [[unlikely]] end();
    const Entry& entry = entries_[position_];
    if (entry.what != what) [[unlikely]] diverged(what);
    ++position_;
    cycles_ += cost;
    return entry.value;
  }
  // Runs the recorded handlers due after the current entry.
  void take_interrupts() {
    while (dispatch_ < dispatches_.size() && dispatches_[dispatch_].at == position_ &&
           dispatches_[dispatch_].depth == depth_) {
      const Dispatch& d = dispatches_[dispatch_++];
      ++depth_;
      d.handler();
      --depth_;
    }
  }
  // Replaying: a wait on the core timer until `target`, each run of polls charged `poll_cost`
  // a poll, with the handlers recorded after each run; returns what its last poll read.
  std::uint32_t core_timer_wait(std::uint32_t target, Cycles poll_cost) {
    for (;;) {
      const std::uint32_t polls = next(kCoreTimerPolls, 0);
      const std::uint32_t count = next(kCoreTimerRead, 0);
      cycles_ += polls * poll_cost;
      take_interrupts();
      if (count >= target) return count;
    }
  }
  // Replays the tape under `entry` (the firmware's main); returns when the recorded run ended.
  void replay(void (*entry)());

  std::size_t size() const { return entries_.size(); }
  std::size_t dispatches() const { return dispatches_.size(); }
  // Cycles charged by the replay's counter.
  Cycles cycles() const { return cycles_; }

  // The tape as bytes in a file, to pass it from the recording process to the replaying one.
  void save(const char* path) const;
  void load(const char* path);

 private:
  [[noreturn]] void end();
  [[noreturn]] void diverged(std::uint32_t what) const;

  static inline AccessTape* active_ = nullptr;
  // Sets active_, and tells the board (Board::direct).
  static void set_active(AccessTape* tape);
  bool replaying_ = false;

  std::vector<Entry> entries_;
  std::vector<Dispatch> dispatches_;
  std::size_t position_ = 0;
  std::size_t dispatch_ = 0;
  int depth_ = 0;
  Cycles cycles_ = 0;
};

}  // namespace kestrel::board
