// Simulated time: a clock in system cycles (40 MHz) and a queue of device events.
//
// Nothing in the board polls per cycle. A device that will change state at a known time
// schedules an Event for that cycle; the clock advances only at instrumented points (register
// accesses, CPU primitives, thread yields) or by jumping to the next event (wait, sleep), and
// every event that falls due on the way fires in time order. Events due at the same cycle fire
// in the order they were scheduled, so runs are deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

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

// A callback that can be scheduled at one time at most; scheduling it again moves it.
class Event {
 public:
  explicit Event(std::function<void()> fire) : fire_(std::move(fire)) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool pending() const { return pending_; }
  Cycles when() const { return at_; }

 private:
  friend class Scheduler;
  std::function<void()> fire_;
  std::uint64_t generation_ = 0;
  Cycles at_ = 0;
  bool pending_ = false;
};

class Scheduler {
 public:
  Cycles now() const { return now_; }
  double seconds() const { return static_cast<double>(now_) / static_cast<double>(kSystemHz); }

  // Schedules (or moves) the event to cycle `at`; a time in the past means now. Inline where
  // the event becomes the front with nothing there (an SPI frame's end, mostly).
  void schedule(Event& event, Cycles at) {
    if (at < now_) at = now_;
    if (front_valid_ || (!queue_.empty() && at >= queue_.top().at)) {
      schedule_behind(event, at);
      return;
    }
    set_front(at, order_++, event, ++event.generation_);
    front_valid_ = true;
    event.at_ = at;
    event.pending_ = true;
    if (at < next_due_) next_due_ = at;
  }
  void schedule_in(Event& event, Cycles delay) { schedule(event, now_ + delay); }
  void cancel(Event& event);

  // Moves the clock forward by n cycles, firing every event that falls due on the way.
  void advance(Cycles n) {
    now_ += n;
    if (now_ >= next_due_) fire_due();
  }

  // Jumps the clock to the next pending event and fires everything due then.
  // Returns false when no event is pending (the clock stays).
  bool jump_to_next_event();

  bool has_pending() const { return next_due_ != kNever; }
  // Events fired so far.
  std::uint64_t fired() const { return fired_; }
  Cycles next_due() const { return next_due_; }

 private:
  static constexpr Cycles kNever = ~Cycles{0};

  struct Entry {
    Cycles at;
    std::uint64_t order;
    Event* event;
    std::uint64_t generation;
    bool operator>(const Entry& other) const {
      return at != other.at ? at > other.at : order > other.order;
    }
  };

  // schedule() where the front is taken or the heap's first entry comes no later.
  void schedule_behind(Event& event, Cycles at);
  void fire_due();
  // Pops cancelled and moved entries off the front and sets next_due_ to the first live one.
  void drop_stale() {
    if (front_valid_ ? live(front_) : !queue_.empty() && live(queue_.top())) {
      next_due_ = top().at;
    } else if (empty()) {
      next_due_ = kNever;
    } else {
      drop_stale_slow();
    }
  }
  static bool live(const Entry& entry) {
    return entry.event->pending_ && entry.event->generation_ == entry.generation;
  }
  void drop_stale_slow();
  void set_front(Cycles at, std::uint64_t order, Event& event, std::uint64_t generation) {
    front_.at = at;
    front_.order = order;
    front_.event = &event;
    front_.generation = generation;
  }
  bool empty() const { return !front_valid_ && queue_.empty(); }
  const Entry& top() const { return front_valid_ ? front_ : queue_.top(); }
  void pop() {
    if (front_valid_) {
      front_valid_ = false;
    } else {
      queue_.pop();
    }
  }

  Cycles now_ = 0;
  Cycles next_due_ = kNever;
  std::uint64_t order_ = 0;
  std::uint64_t fired_ = 0;
  // The earliest entry is often one just scheduled a few cycles ahead (a frame on the wire);
  // it waits here, outside the heap. When valid, front_ comes before every entry of queue_.
  Entry front_{};
  bool front_valid_ = false;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
};

}  // namespace kestrel::board
