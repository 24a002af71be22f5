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
//
// Events the known pass cannot see. A device event that falls due during a pass can change what
// the core sees in four ways only: the value of a register it reads, an interrupt request it
// takes, Cause (whose TI bit the core timer's compare sets), and RAM, which only a DMA cell
// writes. At a visit where the known pass would follow but for events due within it, and where
// the pass reads no Cause, its reads are timed (the cycle of the pass at which each read's charge
// ends is known) and of steady registers (their values move only with accesses and events), no
// enabled interrupt request is pending and the DMA channel is off (only a register write turns
// it on, so no cell can run), the pass's events are fired without the core, one cycle at a time,
// at the cycles they are due. After each the emulator looks: no enabled request pending, and
// every register the pass reads still reads the value it read. When all of them pass, the pass
// sees exactly what the known pass saw, at every block and every read, so it is the known pass:
// it is moved over like the passes above, and the rules go on as after an executed pass with
// events in it. When an event fails the look, falls inside the charge of one of the pass's reads
// (which fires it before the read) or throws (the end of the run, a fault), the board is ahead of
// the core by the cycles since the visit, and the core executes the pass from the visit,
// catching up: the blocks' charges are absorbed until the core reaches the event's cycle, the
// reads before it are answered with the known pass's values (before the event nothing had
// changed them), no interrupt is taken before it (none was requested), and the charge that
// reaches it advances the clock by what is left (or rethrows the event's exception, where the
// run would have stopped). From there the core runs on the board as always and sees the event's
// effects exactly where it would have seen them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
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
  IdleLoop(const IdleLoop&) = delete;  // it keeps pointers into itself
  IdleLoop& operator=(const IdleLoop&) = delete;

  // At the start of the block at `address`, entered after the block at `previous`; `straight`
  // says whether it follows that block in the code (no taken-branch cycle). Skips the clock
  // forward when the loop has shown that it repeats itself; `straight` then says how the head is
  // entered after the passes moved over.
  void at_block(std::uint32_t address, std::uint32_t previous, bool& straight) {
    if (!enabled_) return;
    if (in_main(address) && in_main(previous) && address <= previous && address != head_) {
      head_ = address;
      have_state_ = false;
      known_valid_ = false;
      state_is_known_ = Known::kUnknown;
    }
    if (address == head_) visit(straight);
  }
  bool in_main(std::uint32_t address) const { return address - main_begin_ < main_size_; }
  // Whether at_block does nothing at the block of main at `address` entered after `previous`: it
  // is not the loop's head, and it is not the target of a backward branch inside main.
  bool passes_by(std::uint32_t address, std::uint32_t previous) const {
    return !enabled_ || (address != head_ && !(in_main(previous) && address <= previous));
  }
  // A register read without side effects, and its value.
  void on_pure_read(std::uint32_t pa, std::uint32_t value) {
    if (reads_.size() < kLongestPass) {
      reads_.emplace_back(pa, value);
      read_ends_.push_back(board_.scheduler().now() - behind_ - visit_at_);  // the read's charge ends here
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
    untimed_reads_ = true;
  }
  // A read of Cause: an input of the pass that a catch-up could not answer as before an event.
  void on_cause_read() { untimed_reads_ = true; }
  // Anything else that can make the next pass differ.
  void on_activity() {
    if (behind_ != 0) strayed_ = true;  // reported at the next block (this may be a code hook's call)
    ++activity_;
  }

  // Cycles the board is ahead of the core, which is catching up on a pass (see "Events the known
  // pass cannot see" above); 0 otherwise. While behind, no interrupt is taken and no busy wait is
  // moved over.
  Cycles behind() const { return behind_; }
  // A block's charge of `cycles` while behind: what is left to advance the clock by.
  Cycles absorb(Cycles cycles) {
    if (strayed_) caught_out();
    if (cycles < behind_) {
      behind_ -= cycles;
      return 0;
    }
    const Cycles rest = cycles - behind_;
    behind_ = 0;
    return failure_ ? 0 : rest;  // an event that threw stopped the clock at its cycle
  }
  // absorb(cycles) when it takes nothing from the clock and checks nothing: the core has not
  // strayed, and `cycles` are fewer than the board is ahead. Returns false, changing nothing,
  // otherwise.
  bool absorb_within(Cycles cycles) {
    if (strayed_ || cycles >= behind_) return false;
    behind_ -= cycles;
    return true;
  }
  // After the charge that caught up: the exception of the event that threw there, if one did.
  void rethrow_if_caught_up() {
    if (behind_ != 0 || !failure_) return;
    std::exception_ptr failure = std::move(failure_);
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
  // A register read of `pa` while behind: the value the known pass read there, before the event.
  std::uint32_t read_behind(std::uint32_t pa);

  // Off, every pass runs (the tests compare the two).
  void set_enabled(bool enabled) { enabled_ = enabled; }
  // Off, the passes that confirm the known pass run too (the tests compare the two).
  void set_known_passes(bool on) { known_passes_ = on; }
  // Off, every pass with an event in it runs (the tests compare the two).
  void set_unseen_events(bool on) { unseen_events_ = on; }
  // Told of every skip (the profiler); nullptr for nobody.
  void set_observer(ExecutionObserver* observer) { observer_ = observer; }
  std::uint32_t head() const { return head_; }
  std::uint64_t skipped_passes() const { return skipped_passes_; }
  Cycles skipped_cycles() const { return skipped_cycles_; }
  // Passes with events in them moved over, and passes the core caught up on.
  std::uint64_t unseen_event_passes() const { return unseen_event_passes_; }
  std::uint64_t caught_up_passes() const { return caught_up_passes_; }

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
  // Takes the core's state into current_.
  void capture();
  // The rules' bookkeeping at a visit that ends a pass of `cycles` with `reads_`, in the state
  // current_: returns whether the loop has shown that it repeats itself.
  bool conclude(bool quiet, Cycles cycles, bool straight);
  // conclude's part after the pass's state and reads are in state_ and previous_reads_
  // (`same_reads`: the same as the pass before's).
  bool begin_pass(bool repeated, bool same_reads, Cycles cycles, bool straight);
  // Whether the known pass follows from here, entered as `straight` says.
  bool known_follows(bool straight) const;
  // The known pass, moved over from a visit in its state (known_follows or events it cannot see).
  // Concludes it as conclude would have after executing it (`repeated` as there), without copying
  // the state the core is in already.
  bool move_known_pass(bool repeated, bool& straight);
  // At a visit in the known state with events due in the next pass: fires them and moves the
  // pass over if none of them is seen, or leaves the core behind the board to catch up.
  // Returns whether the pass was moved over.
  bool move_over_unseen_events(bool& straight);
  // No enabled request pending, the DMA channel off, and the known pass's registers still read
  // what it read.
  bool unseen() const;
  // The registers the known pass reads still read what it read.
  bool known_reads_hold() const;
  // state_ == known_state_, compared once for a visit's state (state_is_known_).
  bool in_known_state() const;
  // Whether the charge of one of the known pass's reads covers cycle `at` of the pass.
  bool read_charge_covers(Cycles at) const;
  [[noreturn]] void caught_out() const;
  void skip_to_next_event();

  Board& board_;
  UnicornEngine& engine_;
  ChipMemories& memories_;
  CoreWork& work_;
  std::uint32_t main_begin_ = 0;
  std::uint32_t main_size_ = 0;  // 0: no main, nothing is skipped
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ram_ranges_;  // physical [begin, end)
  std::array<int, kRegisters> register_ids_{};
  std::array<void*, kRegisters> current_registers_{};  // where capture reads them to

  bool enabled_ = true;
  bool known_passes_ = true;
  ExecutionObserver* observer_ = nullptr;
  std::uint32_t head_ = 0;
  bool have_state_ = false;
  State state_, current_;
  Reads reads_, previous_reads_;
  std::vector<Cycles> read_ends_;  // of reads_: the cycle of the pass their charge ends at
  bool untimed_reads_ = false;     // reads without their cycle (busy-wait turns) or of Cause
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
  // Whether state_ is known_state_: kept from the visit that took state_ (a known pass ends in the
  // known state) or compared once (in_known_state); neither changes until the next visit.
  enum class Known : std::uint8_t { kUnknown, kSame, kDiffers };
  mutable Known state_is_known_ = Known::kUnknown;
  Reads known_reads_;
  Cycles known_cycles_ = 0;
  bool known_enters_straight_ = false;
  bool known_leaves_straight_ = false;
  CoreWork known_work_;
  std::vector<Cycles> known_read_ends_;
  bool known_timed_ = false;  // its reads have their cycles, and their registers are steady
  // Within a visit, after a pass moved over with steady reads: the core is in the known state
  // and the registers the pass reads hold its values (no event fired since they were looked at),
  // so known_follows and move_over_unseen_events need not compare them again.
  bool known_here_ = false;
  // Catching up (see above).
  bool unseen_events_ = true;
  Cycles behind_ = 0;
  std::size_t reads_behind_ = 0;  // reads answered while behind
  std::exception_ptr failure_;    // what the event the core catches up to threw
  bool strayed_ = false;          // an access or wait while behind: the core left the known pass
  std::uint64_t unseen_event_passes_ = 0;
  std::uint64_t caught_up_passes_ = 0;
  std::uint64_t skipped_passes_ = 0;
  Cycles skipped_cycles_ = 0;
};

}  // namespace kestrel::board::emulator
