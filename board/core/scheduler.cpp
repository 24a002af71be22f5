#include "board/core/scheduler.h"

#include <algorithm>

namespace kestrel::board {

void Scheduler::remove(Event& event) {
  // From the end: the events scheduled again while pending are mostly near ones.
  event.pending_ = false;
  Entry* entry = end_;
  do {
    if (entry == first_pending()) return;  // not queued: nothing to take out
  } while ((--entry)->event != &event);
  std::copy(entry + 1, end_, entry);
  --end_;
}

void Scheduler::schedule_behind(Event& event, Cycles at) {
  if (event.pending_) remove(event);
  // Behind every entry that fires first (an earlier cycle, or the same cycle scheduled before),
  // which move up by one; mostly there are few of them.
  const Entry entry{at, &event};
  if (end_ == room_end_) {
    const std::ptrdiff_t used = end_ - queue_.data();
    queue_.resize(2 * queue_.size());
    end_ = queue_.data() + used;
    room_end_ = queue_.data() + queue_.size();
  }
  Entry* place = end_++;
  for (; place != first_pending() && place[-1].at <= at; --place) *place = place[-1];
  *place = entry;
  event.at_ = at;
  event.pending_ = true;
  if (at < next_due_) next_due_ = at;
}

void Scheduler::cancel(Event& event) {
  if (!event.pending_) return;
  remove(event);
  note_first();
}

bool Scheduler::jump_to_next_event() {
  note_first();
  if (end_ == first_pending()) return false;
  now_ = std::max(now_, end_[-1].at);
  fire_due();
  return true;
}

}  // namespace kestrel::board
