#include "board/core/scheduler.h"

#include <algorithm>

namespace kestrel::board {

void Scheduler::schedule_behind(Event& event, Cycles at) {
  const std::uint64_t generation = ++event.generation_;
  event.at_ = at;
  event.pending_ = true;
  const std::uint64_t order = order_++;
  // Entries scheduled later come after earlier ones at the same cycle, so only a strictly
  // earlier cycle takes the front.
  if (front_valid_ && at < front_.at) {
    queue_.push(front_);
    set_front(at, order, event, generation);
  } else {
    queue_.push(Entry{at, order, &event, generation});
  }
  if (at < next_due_) next_due_ = at;
}

void Scheduler::cancel(Event& event) {
  if (!event.pending_) return;
  ++event.generation_;
  event.pending_ = false;
  drop_stale();
}

void Scheduler::drop_stale_slow() {
  while (!empty()) {
    if (live(top())) break;
    pop();
  }
  next_due_ = empty() ? kNever : top().at;
}

void Scheduler::fire_due() {
  const Cycles target = now_;
  drop_stale();
  // After drop_stale, next_due_ is the first live entry's cycle (kNever when none is left).
  while (next_due_ <= target) {
    Event* event;
    Cycles at;
    if (front_valid_) {
      event = front_.event;
      at = front_.at;
      front_valid_ = false;
    } else {
      const Entry& first = queue_.top();
      event = first.event;
      at = first.at;
      queue_.pop();
    }
    event->pending_ = false;
    now_ = at;
    // The clock reads the event's own time while it fires; an exception that ends the run
    // leaves the queue consistent.
    next_due_ = queue_.empty() ? kNever : queue_.top().at;
    ++fired_;
    event->fire_();
    if (now_ < at) now_ = at;
    drop_stale();
  }
  if (now_ < target) now_ = target;
}

bool Scheduler::jump_to_next_event() {
  drop_stale();
  if (empty()) return false;
  now_ = std::max(now_, top().at);
  fire_due();
  return true;
}

}  // namespace kestrel::board
