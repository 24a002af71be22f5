// Simulated time: a clock in system cycles (40 MHz) and a queue of device events.
//
// Nothing in the board polls per cycle. A device that will change state at a known time
// schedules an Event for that cycle; the clock advances only at instrumented points (register
// accesses, CPU primitives, thread yields) or by jumping to the next event (wait, sleep), and
// every event that falls due on the way fires in time order. Events due at the same cycle fire
// in the order they were scheduled, so runs are deterministic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "board/core/call_list.h"

namespace kestrel::board {

using Cycles = std::uint64_t;

constexpr Cycles kSystemHz = 40'000'000;

// How many whole turns of `period` cycles, the first starting at `now`, end before `next_event`:
// what every skip over repeated work (polls, waits, idle passes) may move the clock over without
// passing an event.
inline std::uint64_t turns_before(Cycles now, Cycles next_event, Cycles period) {
  return next_event > now && period != 0 ? (next_event - 1 - now) / period : 0;
}

class Scheduler;

// A callback that can be scheduled at one time at most; scheduling it again moves it. It fires
// with one plain call of a device's or part's member function (Event(object,
// Event::Calls<&T::f>{}): an SPI frame's end, a timer's match), or through a std::function kept
// here (the runner's events).
class Event {
 public:
  template <auto Member>
  struct Calls {};

  explicit Event(std::function<void()> fire) : function_(std::move(fire)), fire_(PlainCall<>::function(function_)) {}
  template <class T, auto Member>
  Event(T& object, Calls<Member>) : fire_(PlainCall<>::member<Member>(object)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // From now on the event calls `object`'s member function `Member` (a device that picks the
  // shortest call for what listens to it: SPI1's frame end with one part listening).
  template <class T, auto Member>
  void calls(T& object, Calls<Member>) {
    fire_ = PlainCall<>::member<Member>(object);
  }

  bool pending() const { return pending_; }
  Cycles when() const { return at_; }

 private:
  friend class Scheduler;
  void fire() { fire_(); }
  std::function<void()> function_;  // the std::function form's
  PlainCall<> fire_;
  Cycles at_ = 0;
  bool pending_ = false;
};

class Scheduler {
 public:
  Scheduler()
      : queue_(kReserved + 1, Entry{kNever, nullptr}),
        end_(queue_.data() + 1),
        room_end_(queue_.data() + queue_.size()) {}
  Scheduler(const Scheduler&) = delete;  // end_ and room_end_ point into its own queue
  Scheduler& operator=(const Scheduler&) = delete;

  Cycles now() const { return now_; }
  double seconds() const { return static_cast<double>(now_) / static_cast<double>(kSystemHz); }

  // Schedules (or moves) the event to cycle `at`; a time in the past means now. Inline where
  // the event becomes the first with none pending before it at its cycle (an SPI frame's end,
  // a PWM edge) and the queue has room: one store at the queue's end, and nothing that calls
  // out but the other cases' tail call.
  [[gnu::always_inline]] void schedule(Event& event, Cycles at) {
    if (at < now_) at = now_;
    if (event.pending_ || at >= end_[-1].at || end_ == room_end_) [[unlikely]] {
      schedule_behind(event, at);
      return;
    }
    *end_++ = Entry{at, &event};
    event.at_ = at;
    event.pending_ = true;
    if (at < next_due_) next_due_ = at;
  }
  // schedule() for an event that is not pending, at a cycle not before now (an SPI frame's end,
  // scheduled at the frame's start): the same steps without the two tests that cannot hold.
  [[gnu::always_inline]] void schedule_ahead(Event& event, Cycles at) {
    if (at >= end_[-1].at || end_ == room_end_) [[unlikely]] {
      schedule_behind(event, at);
      return;
    }
    *end_++ = Entry{at, &event};
    event.at_ = at;
    event.pending_ = true;
    if (at < next_due_) next_due_ = at;
  }
  void schedule_in(Event& event, Cycles delay) { schedule(event, now_ + delay); }
  void cancel(Event& event);

  // Moves the clock forward by n cycles, firing every event that falls due on the way. The
  // firing is inline too: most advances that fire one (a repeated poll that reaches an SPI
  // frame's end, a yield that reaches the tick) fire only it, and the call around the loop was a
  // fifth of an event's host instructions.
  void advance(Cycles n) {
    now_ += n;
    if (now_ >= next_due_) fire_due();
  }

  // advance(n) where the caller has made sure that no event falls due on the way (now() + n <
  // next_due()): the clock's add alone.
  void advance_before_due(Cycles n) { now_ += n; }

  // Jumps the clock to the next pending event and fires everything due then.
  // Returns false when no event is pending (the clock stays).
  bool jump_to_next_event();

  bool has_pending() const { return next_due_ != kNever; }
  // The pending event that fires first (nullptr when none is pending).
  const Event* first_event() const { return end_[-1].event; }
  // Events fired so far.
  std::uint64_t fired() const { return fired_; }
  // No event fires before this cycle: the first pending event's, or earlier where the first
  // event was moved later (it stays at the old cycle until the clock reaches it, an event
  // fires or one is cancelled). The skips over idle passes and busy waits stop before it, so
  // how far each goes, and the emulator's counts of what it moved over, follow this rule.
  Cycles next_due() const { return next_due_; }

 private:
  static constexpr Cycles kNever = ~Cycles{0};
  // Every event of a board has room without growing (each is pending once at most).
  static constexpr std::size_t kReserved = 64;

  struct Entry {
    Cycles at;
    Event* event;
  };

  // schedule() where the event is pending already or goes behind the first.
  void schedule_behind(Event& event, Cycles at);
  // Takes a pending event's entry out of the queue.
  void remove(Event& event);
  // Fires every event due at now() or before, each at its own cycle, and leaves the clock at
  // now() (or later, where an event moved it on).
  [[gnu::always_inline]] void fire_due();
  // next_due_ as the first entry's cycle (kNever when none is pending).
  void note_first() { next_due_ = end_[-1].at; }
  Entry* first_pending() { return queue_.data() + 1; }

  Cycles now_ = 0;
  Cycles next_due_ = kNever;
  std::uint64_t fired_ = 0;
  // The pending events, latest first: the next to fire is the last entry. Entries at the same
  // cycle lie in the reverse order of their scheduling, so that the first scheduled fires first.
  // A board has a few dozen events, and most are scheduled a little ahead (a frame's end, a
  // timer's period), where they go in at or near the end; every entry is live, and an event
  // scheduled again or cancelled leaves the queue at once. The vector's first entry stands
  // before them all at kNever (so the last entry's cycle is the next one due, or kNever with
  // none pending), the pending entries follow it up to end_, and the rest is room, which only
  // schedule_behind grows.
  std::vector<Entry> queue_;
  Entry* end_;
  Entry* room_end_;
};

inline void Scheduler::fire_due() {
  const Cycles target = now_;
  // The last entry is the next to fire (the sentinel at kNever when none is pending); it is
  // taken again after each firing, since the event may have scheduled or cancelled others.
  for (Entry* last = end_ - 1; last->at <= target; last = end_ - 1) {
    Event& event = *last->event;
    end_ = last;
    event.pending_ = false;
    // The clock reads the event's own time while it fires; an exception that ends the run
    // leaves the queue consistent. The clock is not behind that time after the event: it only
    // moves forward while the event fires (every pending event lies at that time or later, and
    // an event scheduled in the past is scheduled at the clock's cycle), so nothing is kept
    // across the call but the queue and the target.
    now_ = last->at;
    note_first();
    ++fired_;
    event.fire();
  }
  note_first();  // the last event may have moved the first one later
  if (now_ < target) now_ = target;
}

}  // namespace kestrel::board
