#include "board/core/scheduler.h"

#include <algorithm>

namespace kestrel::board {

void Scheduler::schedule(Event& event, Cycles at) {
  at = std::max(at, now_);
  ++event.generation_;
  event.at_ = at;
  event.pending_ = true;
  const Entry entry{at, order_++, &event, event.generation_};
  // Entries scheduled later come after earlier ones at the same cycle, so only a strictly
  // earlier cycle takes the front.
  if (front_valid_) {
    if (at < front_.at) {
      queue_.push(front_);
      front_ = entry;
    } else {
      queue_.push(entry);
    }
  } else if (queue_.empty() || at < queue_.top().at) {
    front_ = entry;
    front_valid_ = true;
  } else {
    queue_.push(entry);
  }
  next_due_ = std::min(next_due_, at);
}

void Scheduler::cancel(Event& event) {
  if (!event.pending_) return;
  ++event.generation_;
  event.pending_ = false;
  drop_stale();
}

void Scheduler::drop_stale() {
  while (!empty()) {
    const Entry& first = top();
    if (first.event->pending_ && first.event->generation_ == first.generation) break;
    pop();
  }
  next_due_ = empty() ? kNever : top().at;
}

void Scheduler::fire_due() {
  const Cycles target = now_;
  drop_stale();
  while (!empty() && top().at <= target) {
    const Entry entry = top();
    pop();
    Event& event = *entry.event;
    event.pending_ = false;
    now_ = entry.at;
    // The clock reads the event's own time while it fires; an exception that ends the run
    // leaves the queue consistent.
    next_due_ = empty() ? kNever : top().at;
    ++fired_;
    event.fire_();
    now_ = std::max(now_, entry.at);
    drop_stale();
  }
  now_ = std::max(now_, target);
}

bool Scheduler::jump_to_next_event() {
  drop_stale();
  if (empty()) return false;
  now_ = std::max(now_, top().at);
  fire_due();
  return true;
}

}  // namespace kestrel::board
