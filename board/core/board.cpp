#include "board/core/board.h"

#include <nlohmann/json.hpp>

#include "board/core/access_tape.h"
#include "board/core/costs.h"

namespace kestrel::board {
namespace {

std::vector<McuFactory>& registry() {
  static std::vector<McuFactory> entries;
  return entries;
}

// Handlers bound before any board exists (static initialisation of the image) wait here.
struct PendingBinding {
  int vector;
  int ipl;
  Cpu::Handler handler;
};
std::vector<PendingBinding>& pending_bindings() {
  static std::vector<PendingBinding> bindings;
  return bindings;
}

}  // namespace

McuRegistration::McuRegistration(McuFactory factory) { registry().push_back(factory); }

Board::Board(ImageProperties image)
    : image_(std::move(image)),
      intc_(bus_),
      cpu_(scheduler_, intc_, activity_),
      pins_(scheduler_),
      end_event_([this] { end_run(); }) {
  if (current_ != nullptr) throw BoardError("only one board may exist at a time");
  for (McuFactory factory : registry()) devices_.push_back(factory(*this));
  for (auto& device : devices_) device->connect();
  on_sleep_change([this](bool asleep) { cpu_.sleep_changed(asleep); });
  for (const auto& b : pending_bindings()) cpu_.bind(b.vector, b.ipl, b.handler);
  current_ = this;
  note_direct();
}

Board::~Board() {
  if (current_ == this) current_ = nullptr;
  note_direct();
}

void Board::note_direct() {
  direct_ = current_ != nullptr && current_->quiet_ && AccessTape::active() == nullptr ? current_ : nullptr;
}

void Board::no_current_board() {
  throw BoardError("firmware touched the chip, but no board exists");
}

PeripheralOutput& Board::peripheral_output(const std::string& name) {
  auto& slot = outputs_[name];
  if (!slot) slot = std::make_unique<PeripheralOutput>(name);
  return *slot;
}

Cycles Board::move_over_polls() {
  // The next polls come every kRegisterRead cycles; those before the next event read the same.
  const std::uint64_t polls = turns_before(scheduler_.now(), scheduler_.next_due(), cost::kRegisterRead);
  const Cycles skip = polls * cost::kRegisterRead;
  skipped_polls_ += polls;
  return skip;
}

std::uint32_t Board::poll_again(const void* site, std::uint32_t pa) {
  if (bus_.steady_read(pa)) scheduler_.advance(move_over_polls());  // fires nothing: the event comes after
  const std::uint32_t value = sfr_read(pa);
  note_poll(site, pa, value);
  return value;
}

std::uint32_t Board::read_in_full(std::uint32_t pa, const void* site) {
  std::uint32_t value = 0;
  // The activity where the read started: nothing in between the last poll and this read moved
  // it when this read started at the poll's cycle (Poll), so a repeat is that and nothing
  // within the read (an event, a handler, a side effect).
  std::uint64_t before = 0;
  if (idle_.replaying()) [[unlikely]] {
    // A step of a pass the board looked ahead over: answered from the record, as the read was
    // at its cycle, or the step where the look-ahead stopped, whose cost it charged.
    const IdlePasses::Answer answer = idle_.replay_read(pa, activity().effects);
    if (!answer.live) {
      poll_ = Poll{site, pa, answer.at, answer.value};
      answered_activity_ = activity().effects + answer.events;
      return answer.value;
    }
    note_quiet();
    // The step where it stopped started at the last answered read's end, if it follows one
    // (Poll); otherwise it follows no poll (a yield at least lies between).
    before = answered_activity_;
    value = read_charged(pa);
  } else {
    before = activity().all();
    value = sfr_read(pa);
  }
  if (!skips_busy_waits()) return value;
  const bool repeat = follows_poll(site, pa, value) && activity().all() == before;
  note_poll(site, pa, value);
  if (!repeat) return value;
  return poll_again(site, pa);
}

std::uint32_t Board::quiet_read_again(const void* site, std::uint32_t pa, const Bus::Slot& read,
                                      std::uint32_t value) {
  // A quiet read fires nothing in its advance and takes no interrupt: it repeats the last poll
  // when it follows it and has no side effect (Poll). Otherwise it ends as a read from
  // elsewhere does, out of line, so that the repeat's path alone saves registers.
  if (!read.pure || !follows_poll_here(pa, value)) [[unlikely]] return quiet_read_ends(site, pa, value, read.pure);
  // The repeat is the poll noted already (place, register, value); its cycle is not stored,
  // since the poll after the moved-over ones notes its own below. The idle passes' note of the
  // pure read does nothing while no pass is followed (IdlePasses::on_pure_read), the common case
  // while the panel is drawn: tested first, so that the counts it is given are not loaded.
  if (idle_.following()) [[unlikely]] idle_.on_pure_read(pa, value, activity());
  // poll_again's steps: the polls moved over (which fire nothing) and the next poll's cost in
  // one advance, then the rest of that poll's read (sfr_read) of the same stored word. The
  // read's place and register are in poll_ (the repeat), and nothing below changes poll_
  // before its last step (the events fired make no read of the firmware, and a handler runs
  // only in the interrupt check, out of line), so they are taken from there again after each
  // call; the register's slot (`read`: a slot stays as it is once claimed) is the one thing
  // kept across the events with the board: the frame's end, the common event here.
  scheduler_.advance(cost::kRegisterRead + (read.steady ? move_over_polls() : 0));
  const std::uint32_t again = read.reg->value();
  if (observer_ || may_take_interrupt()) [[unlikely]] return finish_poll(poll_.site, poll_.pa, again);
  // With no observer and no interrupt to take, its last steps are the poll's note and the idle
  // passes' note of the pure read, the other way round from the full path (neither reads what
  // the other writes), so that the read ends in that call.
  poll_.value = again;
  poll_.at = scheduler_.now();
  return idle_.on_pure_read(poll_.pa, again, activity());
}

std::uint32_t Board::quiet_read_ends(const void* site, std::uint32_t pa, std::uint32_t value, bool pure) {
  return end_quiet_read(site, pa, value, pure);
}

std::uint32_t Board::finish_poll(const void* site, std::uint32_t pa, std::uint32_t again) {
  if (observer_) observer_(pa, false, again);
  note_read(pa, again, true);
  cpu_.take_interrupts();
  note_poll(site, pa, again);
  return again;
}

void Board::yield_in_full(const void* thread, const void* resume_point) {
  if (!idle_.replaying()) {
    scheduler_.advance(cost::kThreadYield);
  } else if (idle_.replay_yield(thread, resume_point, activity().effects)) {
    return;  // answered: the look-ahead made it at its cycle
  } else {
    note_quiet();  // the step where the look-ahead stopped: its cost is charged
  }
  cpu_.take_interrupts();
  if (!idle_skipping_) return;
  if (idle_.on_yield(thread, resume_point, activity(), scheduler_.now())) move_over_passes();
}

void Board::yield_at_boundary(const void* thread, const void* resume_point) {
  if (idle_.yield_at_boundary(thread, resume_point, activity(), scheduler_.now())) move_over_passes();
}

void Board::move_over_passes() {
  if (idle_.move_over(!observer_)) note_quiet();
}

void Board::memory_written_in_look_ahead() {
  throw BoardError("a device wrote the firmware's memory while the board looked ahead over an idle pass, "
                   "without saying that it may (Board::add_memory_writer)");
}

void Board::write_in_full(std::uint32_t pa, std::uint32_t value) { sfr_write(pa, value, 4); }

void Board::sfr_write(std::uint32_t pa, std::uint32_t value, unsigned bytes) {
  ++activity_;
  scheduler_.advance(cost::kRegisterWrite);
  if (observer_) observer_(pa, true, value);
  bus_.write(pa, value, bytes);
  cpu_.take_interrupts();
}

bool Board::wait_sleeps() const { return bus_.at(reg::OSCCON::id).test(reg::OSCCON::SLPEN); }

void Board::wait_instruction() {
  ++activity_;
  scheduler_.advance(cost::kNop);
  const bool sleep = wait_sleeps();
  if (sleep) {
    asleep_ = true;
    for (auto& listener : sleep_listeners_) listener(true);
  }
  // Waking ends sleep before the handler runs; the handler then runs on running clocks.
  while (!cpu_.wake_requested()) {
    if (!scheduler_.jump_to_next_event()) {
      throw BoardError("the core waits for an interrupt, but nothing is left that could raise one");
    }
  }
  if (sleep) {
    asleep_ = false;
    for (auto& listener : sleep_listeners_) listener(false);
  }
  cpu_.take_interrupts();
}

void Board::end_run() { throw RunEnded{}; }

void Board::end_at(Cycles at) { scheduler_.schedule(end_event_, at); }

void Board::run(const std::function<void()>& entry, Cycles limit) {
  if (!end_event_.pending() || end_event_.when() > limit) end_at(limit);
  try {
    entry();
    // main returned: the core idles with interrupts as they are until the run ends.
    for (;;) wait_instruction();
  } catch (const RunEnded&) {
  }
}

void Board::report(nlohmann::json& report) const {
  report["sim_time_s"] = scheduler_.seconds();
  report["cycles"] = scheduler_.now();
  nlohmann::json interrupts = nlohmann::json::object();
  const auto& taken = cpu_.interrupts_taken();
  for (std::size_t v = 0; v < taken.size(); ++v) {
    if (taken[v] != 0) interrupts[std::to_string(v)] = taken[v];
  }
  report["interrupts"] = interrupts;
  nlohmann::json pins = nlohmann::json::object();
  for (Pin* pin : const_cast<Pins&>(pins_).all()) {
    pins[pin->name()] = {{"level", pin->level() ? 1 : 0},
                         {"direction", pin->driven_by_chip() ? "out" : "in"},
                         {"edges", pin->edges()},
                         {"high_fraction", pin->high_fraction()}};
  }
  report["pins"] = pins;
  for (const auto& device : devices_) device->report(report);
  for (const auto& part : parts_) part->report(report);
}

}  // namespace kestrel::board

// Handlers are bound by static initialisers of the image, possibly before the board exists.
extern "C" void kestrel_bind_vector(int vector, int ipl, void (*handler)(void)) {
  using namespace kestrel::board;
  if (Board::has_current()) {
    Board::current().cpu().bind(vector, ipl, handler);
  } else {
    pending_bindings().push_back(PendingBinding{vector, ipl, handler});
  }
}
