#include "board/core/scheduler.h"

#include <algorithm>

namespace kestrel::board {

void Scheduler::remove(Event& event) {
  // From the end: the events scheduled again while pending are mostly near ones.
  event.pending_ = false;
  std::size_t i = size_;
  do {
    if (i == 0) return;  // not queued: nothing to take out
  } while (queue_[--i].event != &event);
  std::copy(queue_.begin() + static_cast<std::ptrdiff_t>(i) + 1, queue_.begin() + static_cast<std::ptrdiff_t>(size_),
            queue_.begin() + static_cast<std::ptrdiff_t>(i));
  --size_;
}

void Scheduler::schedule_behind(Event& event, Cycles at) {
  if (event.pending_) remove(event);
  // Behind every entry that fires first (an earlier cycle, or the same cycle scheduled before),
  // which move up by one; mostly there are few of them.
  const Entry entry{at, &event};
  if (size_ == queue_.size()) queue_.resize(2 * size_);
  std::size_t i = size_++;
  for (; i > 0 && queue_[i - 1].at <= at; --i) queue_[i] = queue_[i - 1];
  queue_[i] = entry;
  event.at_ = at;
  event.pending_ = true;
  if (at < next_due_) next_due_ = at;
}

void Scheduler::cancel(Event& event) {
  if (!event.pending_) return;
  remove(event);
  note_first();
}

void Scheduler::fire_due() {
  const Cycles target = now_;
  note_first();
  while (next_due_ <= target) {
    const Entry first = queue_[--size_];
    first.event->pending_ = false;
    now_ = first.at;
    // The clock reads the event's own time while it fires; an exception that ends the run
    // leaves the queue consistent.
    note_first();
    ++fired_;
    first.event->fire_();
    if (now_ < first.at) now_ = first.at;
    note_first();  // the event may have moved the first one later
  }
  if (now_ < target) now_ = target;
}

bool Scheduler::jump_to_next_event() {
  note_first();
  if (size_ == 0) return false;
  now_ = std::max(now_, queue_[size_ - 1].at);
  fire_due();
  return true;
}

}  // namespace kestrel::board
