// What the emulated core does, told to an observer as it happens (the profiler, profiler.h).
//
// The emulator calls these from its run loop only when an observer is installed, so a run
// without one pays one test of a null pointer per block. Every call carries `now`, the board's
// simulated cycle at that moment; the cycles between two calls belong to what the core was
// doing since the earlier one (the block's instructions, its register accesses, the entry of
// an interrupt). The observer only watches: it must not change the core, the board or time.
#pragma once

#include <cstdint>
#include <vector>

#include "board/core/scheduler.h"

namespace kestrel::board::emulator {

class ExecutionObserver {
 public:
  virtual ~ExecutionObserver() = default;

  // The block at `address` (`instructions` long, costing `cycles`) starts at `now`.
  virtual void on_block(Cycles now, std::uint32_t address, std::uint32_t instructions, Cycles cycles) = 0;
  // An interrupt on `vector` is taken at `now`; after its eret the core resumes at `resume`.
  virtual void on_interrupt(Cycles now, int vector, std::uint32_t resume) = 0;
  // The core starts to wait (the wait instruction) at `now`, in sleep when `sleep`; it waits
  // until the next call, or to the end of the run.
  virtual void on_wait(Cycles now, bool sleep) = 0;
  // At `now`, `passes` identical passes of the scheduling loop, `cycles_per_pass` each, are
  // skipped over (idle_loop.h): the clock jumps, and they stand for as many repetitions of the
  // pass that just ended.
  virtual void on_skipped_passes(Cycles now, std::uint64_t passes, Cycles cycles_per_pass) = 0;
};

// Several observers at once (--profile with --coverage), each told of everything in turn.
class ExecutionObservers : public ExecutionObserver {
 public:
  void add(ExecutionObserver* observer) { observers_.push_back(observer); }
  ExecutionObserver* only() const { return observers_.size() == 1 ? observers_[0] : nullptr; }

  void on_block(Cycles now, std::uint32_t address, std::uint32_t instructions, Cycles cycles) override {
    for (ExecutionObserver* o : observers_) o->on_block(now, address, instructions, cycles);
  }
  void on_interrupt(Cycles now, int vector, std::uint32_t resume) override {
    for (ExecutionObserver* o : observers_) o->on_interrupt(now, vector, resume);
  }
  void on_wait(Cycles now, bool sleep) override {
    for (ExecutionObserver* o : observers_) o->on_wait(now, sleep);
  }
  void on_skipped_passes(Cycles now, std::uint64_t passes, Cycles cycles_per_pass) override {
    for (ExecutionObserver* o : observers_) o->on_skipped_passes(now, passes, cycles_per_pass);
  }

 private:
  std::vector<ExecutionObserver*> observers_;
};

}  // namespace kestrel::board::emulator
