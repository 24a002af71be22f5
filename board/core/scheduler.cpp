#include "board/core/scheduler.h"

#include <algorithm>

namespace kestrel::board {

void Scheduler::schedule(Event& event, Cycles at) {
  at = std::max(at, now_);
  ++event.generation_;
  event.at_ = at;
  event.pending_ = true;
  queue_.push(Entry{at, order_++, &event, event.generation_});
  next_due_ = std::min(next_due_, at);
}

void Scheduler::cancel(Event& event) {
  if (!event.pending_) return;
  ++event.generation_;
  event.pending_ = false;
  drop_stale();
}

void Scheduler::drop_stale() {
  while (!queue_.empty()) {
    const Entry& top = queue_.top();
    if (top.event->pending_ && top.event->generation_ == top.generation) break;
    queue_.pop();
  }
  next_due_ = queue_.empty() ? kNever : queue_.top().at;
}

void Scheduler::fire_due() {
  const Cycles target = now_;
  drop_stale();
  while (!queue_.empty() && queue_.top().at <= target) {
    const Entry entry = queue_.top();
    queue_.pop();
    Event& event = *entry.event;
    event.pending_ = false;
    now_ = entry.at;
    // The clock reads the event's own time while it fires; an exception that ends the run
    // leaves the queue consistent.
    next_due_ = queue_.empty() ? kNever : queue_.top().at;
    ++fired_;
    event.fire_();
    now_ = std::max(now_, entry.at);
    drop_stale();
  }
  now_ = std::max(now_, target);
}

bool Scheduler::jump_to_next_event() {
  drop_stale();
  if (queue_.empty()) return false;
  now_ = std::max(now_, queue_.top().at);
  fire_due();
  return true;
}

}  // namespace kestrel::board
