// The virtual board: the chip (clock, bus, CPU, interrupt controller, pins, on-chip peripherals)
// and the parts wired to its pins, with the run loop that executes the firmware's main on it.
//
// The firmware reaches the board only through the register objects and the CPU primitives; both
// find the board that is current (one at a time per process).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/core/bus.h"
#include "board/core/costs.h"
#include "board/core/cpu.h"
#include "board/core/idle_passes.h"
#include "board/core/interrupts.h"
#include "board/core/pins.h"
#include "board/core/scheduler.h"

namespace kestrel::board {

class Board;

// A component on the board outside the chip (panel, fan, touch panel, potentiometer, LED, ...).
class Part {
 public:
  virtual ~Part() = default;
  virtual std::string_view name() const = 0;
  virtual void report(nlohmann::json& /*report*/) const {}
};

// Thrown from an instrumented point to end the run: it unwinds out of the firmware.
struct RunEnded {};

struct ImageProperties {
  std::string name = "image";
  // DEVCFG0..DEVCFG3 as built into the image; by default those of the images without the
  // real-time clock (40 MHz from the FRC through the PLL, peripheral bus 1:1).
  std::array<std::uint32_t, 4> devcfg = {0x7FFFFFFBu, 0xFF7FCFD9u, 0xFFF9FFD9u, 0xFFFFFFFFu};
};

// On-chip peripherals register a factory, so that every board has one of each. A board first
// constructs every device (a constructor claims the device's registers and sets up its own
// state, and looks up no other device), then connects them (Device::connect: each finds the
// devices and pins it works with). So a new peripheral is one file with one registration, and
// no device depends on the order in which the others are built.
using McuFactory = std::unique_ptr<Device> (*)(Board&);
struct McuRegistration {
  explicit McuRegistration(McuFactory factory);
};
#define KESTREL_MCU_DEVICE(TYPE)                                                          \
  static const ::kestrel::board::McuRegistration kestrel_mcu_registration_##TYPE(         \
      [](::kestrel::board::Board& board) -> std::unique_ptr<::kestrel::board::Device> { \
        return std::make_unique<TYPE>(board);                                           \
      })

class Board {
 public:
  explicit Board(ImageProperties image = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The board the firmware's register accesses and primitives reach.
  static Board& current() {
    if (current_ == nullptr) no_current_board();
    return *current_;
  }
  static bool has_current() { return current_ != nullptr; }
  // The current board while it is quiet (quiet_: idle skipping on, no access observer, no
  // pass replayed) and no access tape is recorded or replayed (access_tape.h), otherwise
  // nullptr: the register access primitives test this one pointer, and take the tape's way,
  // the board's every other way (sfr_read, sfr_write) or current()'s error when it is null.
  static Board* direct() { return direct_; }
  // Sets direct() again: at a board's construction and end, when a tape starts or stops, and
  // when the current board's quiet_ is noted.
  static void note_direct();

  const ImageProperties& image() const { return image_; }
  Scheduler& scheduler() { return scheduler_; }
  Bus& bus() { return bus_; }
  Cpu& cpu() { return cpu_; }
  InterruptController& intc() { return intc_; }
  Pins& pins() { return pins_; }
  Cycles now() const { return scheduler_.now(); }

  // The on-chip device of type T (every board has one of each registered type).
  template <class T>
  T& device() {
    for (auto& d : devices_) {
      if (auto* typed = dynamic_cast<T*>(d.get())) return *typed;
    }
    throw BoardError("the board has no such device");
  }

  template <class T, class... Args>
  T& add_part(Args&&... args) {
    auto part = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *part;
    parts_.push_back(std::move(part));
    return ref;
  }
  template <class T>
  T* find_part() {
    for (auto& p : parts_) {
      if (auto* typed = dynamic_cast<T*>(p.get())) return typed;
    }
    return nullptr;
  }
  const std::vector<std::unique_ptr<Part>>& parts() const { return parts_; }

  // A named peripheral output that pin select can route (created on first use).
  PeripheralOutput& peripheral_output(const std::string& name);

  // Sleep: the wait instruction sleeps when OSCCON.SLPEN is set. Every device on a stopped
  // clock stops and resumes itself on this signal (the CPU model freezes its core timer).
  void on_sleep_change(std::function<void(bool asleep)> listener) {
    sleep_listeners_.push_back(std::move(listener));
  }
  bool asleep() const { return asleep_; }
  // Whether the wait instruction sleeps when it comes now (OSCCON.SLPEN).
  bool wait_sleeps() const;

  // Sees every register access of the firmware (tests use it as a bus recorder).
  using AccessObserver = std::function<void(std::uint32_t pa, bool write, std::uint32_t value)>;
  void set_access_observer(AccessObserver observer) {
    observer_ = std::move(observer);
    reading_changed();
  }

  // Register accesses and primitives, with their modelled cost and the interrupts due after.
  std::uint32_t sfr_read(std::uint32_t pa);
  // A read by the native firmware from the place `site` in its code (the call's return address).
  // A busy wait is skipped over: when a read repeats the previous one exactly (same place, same
  // register, same value, one read's cost later, nothing else in between) and the register's
  // value can change only with an access or a device event (Bus::steady_read), every
  // following poll until the next event would read the same again, so the clock moves over the
  // polls that fit before the event in one step, and the first poll that can see the event
  // runs for real, at the same cycle as without the skip, within the repeating read: the firmware
  // gets that poll's value from it and makes one read fewer. As with idle passes, a loop that counts its
  // polls in memory is outside the model (none of the system's is written that way). Not with
  // an access observer, nor with idle skipping off.
  [[gnu::always_inline]] std::uint32_t sfr_read(std::uint32_t pa, const void* site) {
    return native_read(pa, site, false);
  }
  // sfr_read(pa, site) and sfr_write(pa, value) of the board that direct() gives: quiet_ is
  // known, and with it that no access observer is installed.
  [[gnu::always_inline]] std::uint32_t direct_sfr_read(std::uint32_t pa, const void* site) {
    return native_read(pa, site, true);
  }
  [[gnu::always_inline]] void direct_sfr_write(std::uint32_t pa, std::uint32_t value) { native_write(pa, value, true); }
  // sfr_read(pa) when the read is quiet, as sfr_read(pa, site) tests it: the register's stored
  // word with nothing to call, no event due within the read's cost, no access observer and no
  // interrupt to take. Then it makes the read with sfr_read's steps, sets `value` and `pure`
  // (no side effect) and returns true; otherwise it changes nothing and returns false, and the
  // caller makes the read with sfr_read (the emulated core's register reads).
  bool sfr_read_quiet(std::uint32_t pa, std::uint32_t& value, bool& pure);
  [[gnu::always_inline]] void sfr_write(std::uint32_t pa, std::uint32_t value) { native_write(pa, value, false); }
  // A byte (1) or halfword (2) write at `pa`, any lane, by the data sheet's byte-lane rule
  // (Bus::write with a size), or a word (4) at its aligned address; the emulated CPU's narrow
  // stores come this way, and so does sfr_write(pa, value) where it is not quiet.
  void sfr_write(std::uint32_t pa, std::uint32_t value, unsigned bytes);
  // A CPU primitive other than a yield; `cycles` is at least one (every primitive moves the
  // clock: the busy waits' note relies on it, Poll).
  void charge(Cycles cycles) {
    ++activity_;
    scheduler_.advance(cycles);
    cpu_.take_interrupts();
  }
  // A device wrote the firmware's memory (a DMA channel's cell): the threads may behave
  // differently after it, as after an interrupt.
  void memory_written() {
    ++activity_;
    if (idle_.looking_ahead()) [[unlikely]] memory_written_in_look_ahead();
  }
  // A device that writes the firmware's memory says when it may (`may_write`: a DMA channel
  // while it is enabled); the board looks ahead over idle passes only when none may.
  void add_memory_writer(std::function<bool()> may_write) { idle_.add_memory_writer(std::move(may_write)); }
  // A yield of a cooperative thread; identical idle passes are skipped over (idle_passes.h).
  void thread_yield(const void* thread, const void* resume_point);
  // thread_yield of the board that direct() gives: quiet_ is known to hold.
  void direct_thread_yield(const void* thread, const void* resume_point);
  void set_idle_skipping(bool on) {
    idle_skipping_ = on;
    reading_changed();
  }
  // Whether busy waits are moved over: with idle skipping on and no access observer.
  bool skips_busy_waits() const { return idle_skipping_ && !observer_; }
  const IdlePasses& idle_passes() const { return idle_; }
  IdlePasses& idle_passes() { return idle_; }
  // Polls of busy waits skipped over, and the cycles they took.
  std::uint64_t skipped_polls() const { return skipped_polls_; }
  Cycles skipped_poll_cycles() const { return skipped_polls_ * cost::kRegisterRead; }
  void wait_instruction();

  // Runs `entry` (the firmware's main) until `limit` cycles have passed or end_run is called.
  // Returns normally in both cases; board errors propagate as BoardError.
  void run(const std::function<void()>& entry, Cycles limit);
  [[noreturn]] void end_run();
  // Ends the run at cycle `at` (the run's limit, or earlier when a scenario finishes).
  void end_at(Cycles at);

  // The report's board sections (cycles, interrupts, pins) and every device's and part's own.
  void report(nlohmann::json& report) const;

 private:
  [[noreturn]] static void no_current_board();
  // sfr_read(pa, site) and sfr_write(pa, value), with `known_quiet` where the caller knows that
  // quiet_ holds (direct()).
  std::uint32_t native_read(std::uint32_t pa, const void* site, bool known_quiet);
  void native_write(std::uint32_t pa, std::uint32_t value, bool known_quiet);
  static inline Board* current_ = nullptr;
  static inline Board* direct_ = nullptr;

  ImageProperties image_;
  Scheduler scheduler_;
  Bus bus_;
  InterruptController intc_;
  Cpu cpu_;
  Pins pins_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<Part>> parts_;
  std::map<std::string, std::unique_ptr<PeripheralOutput>> outputs_;
  std::vector<std::function<void(bool)>> sleep_listeners_;
  bool asleep_ = false;
  AccessObserver observer_;
  IdlePasses idle_{bus_, scheduler_, cpu_};
  bool idle_skipping_ = true;
  // Whether reads and yields take their inline paths: idle skipping on, no access observer, and
  // no idle pass being replayed to the firmware (IdlePasses::replaying).
  bool quiet_ = true;
  void note_quiet() {
    quiet_ = idle_skipping_ && !observer_ && !idle_.replaying();
    note_direct();
  }
  void reading_changed() {
    idle_.forget();
    note_quiet();
  }
  // Accesses with effects, primitives, the firmware's memory written by devices, and interrupts
  // taken (Cpu::dispatch adds those here), in one count: activity() reads one word for them.
  std::uint64_t activity_ = 0;
  // The last read by the native firmware, for skipping busy waits (sfr_read with a site): its
  // place, register and value, and the cycle it ended at.
  //
  // It keeps no activity count. A read repeats it only when it starts at that cycle, and
  // nothing that moves the counts can come between the two without the clock moving: the
  // counts move only inside an access, a yield, a CPU primitive or a wait (the events fire in
  // their advances, interrupts are dispatched at their ends, devices write the firmware's
  // memory in events and handlers), and each of those charges at least one cycle. So a quiet
  // read (its own advance fires nothing) that starts at the note's cycle and has no side
  // effect had nothing in between, and a read on the full path compares the counts from its
  // start to its end. The one note that is not made at the clock's cycle is that of a step
  // answered from a replayed pass (the board moved the clock over it before): its counts are
  // kept apart (answered_activity_), for the live step that may come right after it; every
  // later read starts at least a read's cost after it, so it repeats no other.
  // (The register and the value lie apart, with the cycle between them: side by side, the
  // compiler packs their two stores of every read into one through a vector register, four
  // instructions instead of two.)
  struct Poll {
    const void* site = nullptr;
    std::uint32_t pa = 0;
    Cycles at = 0;
    std::uint32_t value = 0;
  };
  Poll poll_;
  // The activity (IdlePasses::Activity::all) a replayed pass's answered read had, for its note.
  std::uint64_t answered_activity_ = 0;
  std::uint64_t skipped_polls_ = 0;
  // Anything since which a pass of the loop may behave differently: accesses with effects,
  // primitives, interrupts taken and the firmware's memory written by devices, and apart from
  // them, device events fired (which a known pass may outlast: idle_passes.h).
  IdlePasses::Activity activity() const {
    return {activity_, scheduler_.fired()};
  }
  // A read that repeats the previous poll: the loop at `site` reads `pa` again on this value.
  // Moves the clock over the polls that would read the same before the next event, then makes
  // the poll after them for the firmware and returns its value.
  std::uint32_t poll_again(const void* site, std::uint32_t pa);
  // Whether a read (from `site`, of `pa`, giving `value`, now ended) repeats the last poll in
  // place, register and value and started where it ended: one read's cost ago, with no handler
  // in between. The rest of "nothing in between" is the caller's (Poll).
  bool follows_poll(const void* site, std::uint32_t pa, std::uint32_t value) const {
    return poll_.site == site && follows_poll_here(pa, value);
  }
  // follows_poll for a read from the last poll's place.
  bool follows_poll_here(std::uint32_t pa, std::uint32_t value) const {
    return poll_.pa == pa && poll_.value == value && poll_.at + cost::kRegisterRead == scheduler_.now();
  }
  // Notes a read as the last poll, at the clock's cycle.
  void note_poll(const void* site, std::uint32_t pa, std::uint32_t value) {
    poll_ = Poll{site, pa, scheduler_.now(), value};
  }
  // The polls that would read the same before the next event: counts them as skipped and
  // returns their cycles, for the caller to advance the clock by.
  Cycles move_over_polls();
  // sfr_read with a site, every step as it comes (events, handlers, observer, interrupts), out
  // of line: the reads that are not quiet.
  [[gnu::noinline]] std::uint32_t read_in_full(std::uint32_t pa, const void* site);
  // The end of a quiet read (`value` from `read`) from the place of the last read: the busy
  // waits' note; when the read repeats the last one, the read's note to the idle passes (a pure
  // read), then what poll_again does, with the register's stored word as the poll's value.
  [[gnu::noinline]] std::uint32_t quiet_read_again(const void* site, std::uint32_t pa, const Bus::Slot& read,
                                                   std::uint32_t value);
  // The end of a quiet read that does not repeat the last one (`pure`: without side effects):
  // the busy waits' note, then the idle passes' note of a pure read, as its last step.
  [[gnu::always_inline]] std::uint32_t end_quiet_read(const void* site, std::uint32_t pa, std::uint32_t value,
                                                      bool pure);
  // end_quiet_read out of line: a read from the place of the last one that does not repeat it.
  [[gnu::noinline]] std::uint32_t quiet_read_ends(const void* site, std::uint32_t pa, std::uint32_t value, bool pure);
  // The end of a repeated poll's read of `pa` from `site`, giving `again` (a read without side
  // effects, as the polls it repeats), as read_charged ends (observer, note, interrupts) and
  // then noted as the last poll: where the poll has an observer or an interrupt may be due.
  [[gnu::noinline]] std::uint32_t finish_poll(const void* site, std::uint32_t pa, std::uint32_t again);
  // sfr_read's steps after the read's cost.
  std::uint32_t read_charged(std::uint32_t pa);
  // Whether a read that `read` describes (Bus::stored) is quiet: the register's stored word, no
  // event due within the read's cost, `unobserved` (the caller's test of the observer), and no
  // interrupt request flagged and enabled. Changes nothing.
  [[gnu::always_inline]] bool read_is_quiet(const Bus::Slot& read, bool unobserved) const {
    return read.stored && scheduler_.now() + cost::kRegisterRead < scheduler_.next_due() && unobserved &&
           !may_take_interrupt();
  }
  // Whether an interrupt could be due: interrupts on and a request flagged and enabled, at any
  // level (what Cpu::interrupt_due asks, without its priority's compare). Changes nothing. The
  // request is tested first: interrupts are mostly on, and a request is mostly not flagged.
  [[gnu::always_inline]] bool may_take_interrupt() const {
    return intc_.any_enabled_request() && cpu_.interrupts_enabled();
  }
  // A read's note: to the idle passes for a read without side effects, to the activity count
  // for one with them.
  [[gnu::always_inline]] void note_read(std::uint32_t pa, std::uint32_t value, bool pure) {
    if (pure) {
      idle_.on_pure_read(pa, value, activity());
    } else {
      ++activity_;
    }
  }
  // sfr_write(pa, value), every step as it comes, out of line: a write within whose cost an
  // event falls due, or with an access observer.
  [[gnu::noinline]] void write_in_full(std::uint32_t pa, std::uint32_t value);
  // The interrupts due after a quiet write that left a request flagged and enabled.
  [[gnu::noinline]] void interrupts_after_write() { cpu_.take_interrupts(); }
  // thread_yield out of line, every step as it comes: with idle skipping off, an observer, a
  // pass replayed, or an event or interrupt due at the yield.
  [[gnu::noinline]] void yield_in_full(const void* thread, const void* resume_point);
  // The end of a quiet yield that IdlePasses::follow_yield did not take: the idle passes' note
  // of it (IdlePasses::yield_at_boundary), and the passes moved over at the end of a pass
  // identical to the one before.
  [[gnu::noinline]] void yield_at_boundary(const void* thread, const void* resume_point);
  // At the end of a pass identical to the one before: the passes moved over (IdlePasses::move_over).
  [[gnu::noinline]] void move_over_passes();
  [[noreturn]] static void memory_written_in_look_ahead();
  Event end_event_;
};

// The register accesses are inline: the firmware's access function reaches the bus with the
// clock's advance, the next-event compare and the interrupt check in line, and leaves the board
// only for the device's handler (and for an event or an interrupt that is due).
[[gnu::always_inline]] inline std::uint32_t Board::sfr_read(std::uint32_t pa) {
  scheduler_.advance(cost::kRegisterRead);
  return read_charged(pa);
}

[[gnu::always_inline]] inline std::uint32_t Board::read_charged(std::uint32_t pa) {
  bool pure = false;
  const std::uint32_t value = bus_.read(pa, &pure);
  if (observer_) [[unlikely]] observer_(pa, false, value);
  note_read(pa, value, pure);
  cpu_.take_interrupts();
  return value;
}

// A read of the native firmware. Most of them (a busy wait's polls of SPI1STAT, a status word
// between frames) read a register's stored word with nothing due: no event falls due within the
// read's cost, no observer (and idle skipping on, no pass replayed: quiet_), no read handler,
// no interrupt request flagged and enabled (so none to take, whatever the CPU's level). Those
// are checked first (read_is_quiet), without changing anything, and then the read is done in
// line with nothing left that calls out but its last step (the idle passes' following of a
// pass, or the end of a read from the place of the last one, quiet_read_again): the same steps
// in the same order as the full path (read_in_full), which every other read takes.
[[gnu::always_inline]] inline std::uint32_t Board::native_read(std::uint32_t pa, const void* site, bool known_quiet) {
  const Bus::Slot& read = bus_.stored(pa);
  if (!read_is_quiet(read, known_quiet || quiet_)) [[unlikely]] return read_in_full(pa, site);
  scheduler_.advance_before_due(cost::kRegisterRead);  // fires nothing: the next event comes later
  const std::uint32_t value = read.reg->value();
  if (!read.pure) ++activity_;
  // A read from the place of the last one may repeat it (a busy wait's poll): out of line. From
  // elsewhere it cannot, and the busy waits' note is only stored.
  if (poll_.site == site) [[unlikely]] return quiet_read_again(site, pa, read, value);
  return end_quiet_read(site, pa, value, read.pure);
}

[[gnu::always_inline]] inline std::uint32_t Board::end_quiet_read(const void* site, std::uint32_t pa,
                                                                  std::uint32_t value, bool pure) {
  note_poll(site, pa, value);
  if (!pure) return value;
  // The last step, so that the read keeps nothing across a call.
  return idle_.on_pure_read(pa, value, activity());
}

[[gnu::always_inline]] inline bool Board::sfr_read_quiet(std::uint32_t pa, std::uint32_t& value, bool& pure) {
  const Bus::Slot& read = bus_.stored(pa);
  if (!read_is_quiet(read, !observer_)) [[unlikely]] return false;
  scheduler_.advance_before_due(cost::kRegisterRead);  // fires nothing: the next event comes later
  value = read.reg->value();
  pure = read.pure;
  note_read(pa, value, pure);
  return true;  // no interrupt to take: none is requested and enabled, or the CPU takes none
}

// Inline, like the accesses, where the yield fires no event and takes no interrupt, and is a step in the middle of
// a pass or the end of a known one (IdlePasses::follow_yield, then the passes moved over out of
// line); every other yield makes the same steps out of line, so the inline one keeps nothing
// across a call.
[[gnu::always_inline]] inline void Board::thread_yield(const void* thread, const void* resume_point) {
  if (!quiet_) [[unlikely]] return yield_in_full(thread, resume_point);
  direct_thread_yield(thread, resume_point);
}

[[gnu::always_inline]] inline void Board::direct_thread_yield(const void* thread, const void* resume_point) {
  if (scheduler_.now() + cost::kThreadYield >= scheduler_.next_due() || may_take_interrupt()) [[unlikely]] {
    return yield_in_full(thread, resume_point);
  }
  scheduler_.advance_before_due(cost::kThreadYield);  // fires nothing: the next event comes later
  // (No interrupt request is flagged and enabled: take_interrupts would take none.)
  const IdlePasses::Followed followed = idle_.follow_yield(thread, resume_point, activity(), scheduler_.now());
  if (followed == IdlePasses::Followed::Step) return;
  if (followed == IdlePasses::Followed::PassEnded) return move_over_passes();
  return yield_at_boundary(thread, resume_point);
}

// With no event due within the write's cost and no access observer, a write is its count, the
// clock's advance (which fires nothing), the store or the device's handler and the interrupt
// check; the other writes make the same steps out of line, where events may fire before the store.
[[gnu::always_inline]] inline void Board::native_write(std::uint32_t pa, std::uint32_t value, bool known_quiet) {
  if (scheduler_.now() + cost::kRegisterWrite >= scheduler_.next_due() || (!known_quiet && observer_)) [[unlikely]] {
    return write_in_full(pa, value);
  }
  ++activity_;
  scheduler_.advance_before_due(cost::kRegisterWrite);  // fires nothing: the next event comes later
  bus_.write(pa, value);
  // take_interrupts, which takes none unless a request is flagged and enabled: the rest out of
  // line, so that the write keeps only the board across the handler's call.
  if (may_take_interrupt()) [[unlikely]] return interrupts_after_write();
}

}  // namespace kestrel::board
