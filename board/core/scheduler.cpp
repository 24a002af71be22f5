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

void Scheduler::fire_due() {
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

bool Scheduler::jump_to_next_event() {
  note_first();
  if (end_ == first_pending()) return false;
  now_ = std::max(now_, end_[-1].at);
  fire_due();
  return true;
}

}  // namespace kestrel::board
