// Where the emulated core spends its cycles: every simulated cycle of an ELF run attributed to
// the function executing it, with the nesting of calls, interrupt handlers counted apart.
//
// The profiler is an ExecutionObserver (execution_observer.h). The cycles between two of the
// emulator's calls go to the frame on top of the profiler's call stack: a block's instructions,
// the register accesses it makes, the entry of an interrupt. So the attributed cycles add up to
// the run's whole length.
//
// The call stack is kept from return addresses, not from decoding jal and jalr:
//   - a block that starts at a function's first instruction (a symbol of the ELF) is a call.
//     The core's return-address register ($ra, written by the jal or jalr that got there) is
//     the address where the call will return. When $ra equals the return address of the frame
//     on top, the frame's function jumped on to this one without a call of its own (a tail
//     call: `j f` after its epilogue restored $ra), and the new frame replaces it;
//   - a block that starts at the return address of the frame on top is that frame's return
//     (`jr $ra` lands there), and so on down while the next frame returns to the same place.
//     Only the top is compared: a return address reached for another reason further down (a
//     handler running code the interrupted thread was in) is not mistaken for a return;
//   - an interrupt opens a context of its own, whose root is the handler (the first function
//     the core enters after the vector entry); its return address is where the core resumes
//     after eret, so eret pops it like a return. Handlers' cycles are not part of the
//     interrupted functions' inclusive cycles;
//   - a wait is a frame "(wait)" or "(sleep)" under the function that waited, until the core
//     runs again;
//   - identical passes of the scheduling loop that the emulator skips (idle_loop.h) stand for
//     as many repetitions of the pass just run: its cycles, instructions and calls are counted
//     that many times more (the last 8192 attributions are kept for this).
// A function whose first instruction is also a loop's head counts a call per turn of the loop
// (no function of Kestrel's images does this).
//
// Outputs: a sorted table, folded stacks (`_reset;main;protothread_lcd;tft_fillRect 123456`) for
// flame-graph tools, and optionally a Chrome trace-event file of handler runs, thread calls (the
// functions main calls: set-up calls, then the threads of the scheduling loop), waits and sleeps
// on the simulated time line, for Perfetto or chrome://tracing.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board/emulator/elf_image.h"
#include "board/emulator/execution_observer.h"

namespace kestrel::board::emulator {

class Emulator;

struct FunctionProfile {
  std::string name;
  std::uint64_t calls = 0;  // for a handler: its runs
  std::uint64_t instructions = 0;
  Cycles inclusive = 0;  // in the function and what it called, in its own context
  Cycles exclusive = 0;  // in the function itself
};

struct HandlerProfile {
  std::string name;
  int vector = 0;
  std::uint64_t runs = 0;
  Cycles cycles = 0;       // in the handler and what it called
  Cycles longest_run = 0;  // of one run, entry to eret, without nested handlers' cycles
};

class Profiler : public ExecutionObserver {
 public:
  // `return_address` reads the core's $ra. `start` is the cycle the profile begins at.
  Profiler(const ElfImage& image, std::function<std::uint32_t()> return_address, Cycles start);
  // Observes `emulator` from its current cycle on; the profiler must outlive the emulator's run.
  Profiler(const ElfImage& image, Emulator& emulator, Cycles start);

  // Record the trace (write_trace); off by default, it grows with the run.
  void set_tracing(bool on) { tracing_ = on; }

  void on_block(Cycles now, std::uint32_t address, std::uint32_t instructions, Cycles cycles) override;
  void on_interrupt(Cycles now, int vector, std::uint32_t resume) override;
  void on_wait(Cycles now, bool sleep) override;
  void on_skipped_passes(Cycles now, std::uint64_t passes, Cycles cycles_per_pass) override;
  // The run ended at `now`: the frames still open take the cycles up to it.
  void finish(Cycles now);

  Cycles total() const { return last_ - start_; }
  // Every function that ran or waited, by exclusive cycles (most first), then by name.
  std::vector<FunctionProfile> functions() const;
  std::vector<HandlerProfile> handlers() const;  // by vector
  // "stack cycles" lines, sorted by stack.
  std::vector<std::pair<std::string, Cycles>> folded() const;

  void write_table(std::ostream& out) const;
  void write_folded(std::ostream& out) const;
  void write_trace(std::ostream& out) const;

 private:
  struct Node {
    int function = -1;
    int parent = -1;
    Cycles self = 0;
    std::uint64_t calls = 0;
    std::uint64_t instructions = 0;
    std::vector<std::pair<int, int>> children;  // function, node
    int vector = -1;                            // an interrupt context's root: its vector
    std::uint64_t runs = 0;
    Cycles longest_run = 0;
  };
  struct Frame {
    int node = 0;
    std::uint32_t return_address = 0;
    bool resolved = true;  // false: an interrupt's root before its handler is entered
    bool interrupt = false;
    bool traced = false;  // a thread call that the trace shows
    Cycles began = 0;
    Cycles context_cycles = 0;  // an interrupt's root: its run's cycles so far
    int outer_interrupt = -1;   // an interrupt's root: the frame of the one it interrupted
  };
  struct Attribution {
    Cycles at;  // when its cycles begin
    int node;
    Cycles cycles;
    std::uint64_t calls;
    std::uint64_t instructions;
  };
  enum class Track { kThreads = 1, kInterrupts = 2, kCore = 3 };
  struct TraceEvent {
    Track track;
    int node;  // kPolling: a stretch of short calls
    Cycles begin;
    Cycles end;
    std::uint64_t count = 0;   // an interrupt's vector; the calls of a stretch of short ones
    std::uint64_t passes = 0;  // the skipped passes of that stretch
  };
  // On the threads' track, calls shorter than this (10 us) and skipped passes are merged into
  // stretches of "(scheduling loop)": a loop pass calls every thread, so a slice per call would
  // make a file of millions of slices that mostly only check their condition.
  static constexpr Cycles kLongCall = 400;
  static constexpr int kPolling = -2;

  void charge(Cycles now);
  void attribute(Cycles at, int node, Cycles cycles, std::uint64_t calls, std::uint64_t instructions);
  void enter(int function, Cycles now);
  void push(int function, std::uint32_t return_address, Cycles now);
  void pop(Cycles now);
  int child(int node, int function);
  int new_node(int function, int parent);
  int pseudo(const std::string& name);
  void end_wait(Cycles now);
  void trace_call(int node, Cycles began, Cycles now);
  void end_polling(Cycles now);
  int function_at(std::uint32_t address) const;
  std::string path(int node) const;
  std::string label(int node) const;
  std::vector<Cycles> subtree_cycles() const;

  std::vector<std::string> names_;  // the image's functions, then "(wait)", "(sleep)", ...
  std::vector<int> flash_entries_;  // program flash word -> function + 1, or 0
  std::vector<int> boot_entries_;
  std::vector<std::pair<std::uint32_t, int>> other_entries_;  // sorted
  int main_ = -1;
  int wait_ = 0, sleep_ = 0;
  std::function<std::uint32_t()> return_address_;
  std::vector<Node> nodes_;
  std::vector<int> roots_;  // every context's root node, in order of appearance
  std::vector<Frame> frames_;
  int interrupt_ = -1;  // the innermost interrupt's frame, or -1 outside handlers
  int waiting_ = -1;  // the wait's node while the core waits
  Cycles wait_began_ = 0;
  Cycles start_ = 0;
  Cycles last_ = 0;
  std::vector<Attribution> recent_;  // a ring of the latest attributions
  std::size_t recent_next_ = 0;
  bool recent_full_ = false;
  bool tracing_ = false;
  std::vector<TraceEvent> trace_;
  bool polling_ = false;
  Cycles polling_began_ = 0;
  std::uint64_t polling_calls_ = 0;
  std::uint64_t polling_passes_ = 0;
  std::string image_name_;
};

}  // namespace kestrel::board::emulator
