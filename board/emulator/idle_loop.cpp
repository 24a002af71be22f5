#include "board/emulator/idle_loop.h"

#include <algorithm>

#include "board/core/costs.h"
#include "board/core/registers.h"

namespace kestrel::board::emulator {

IdleLoop::IdleLoop(Board& board, UnicornEngine& engine, ChipMemories& memories, const ElfImage& image,
                   CoreWork& work)
    : board_(board), engine_(engine), memories_(memories), work_(work) {
  if (const ElfFunction* main = image.function("main"); main != nullptr && main->size != 0) {
    main_begin_ = main->address;
    main_size_ = main->size;
  }
  // The RAM the image uses: its segments that the core reaches in RAM, merged.
  for (const ElfSegment& segment : image.segments()) {
    const auto pa = physical_of(segment.virtual_address);
    if (!pa || !kRam.contains(*pa, segment.memory_size)) continue;
    ram_ranges_.emplace_back(*pa, *pa + segment.memory_size);
  }
  std::sort(ram_ranges_.begin(), ram_ranges_.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
  for (const auto& range : ram_ranges_) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  ram_ranges_ = std::move(merged);
  for (int i = 0; i < 31; ++i) register_ids_[static_cast<std::size_t>(i)] = UC_MIPS_REG_1 + i;
  register_ids_[31] = UC_MIPS_REG_HI;
  register_ids_[32] = UC_MIPS_REG_LO;
  register_ids_[33] = UC_MIPS_REG_CP0_STATUS;
  // current_ stays where it is (conclude swaps its contents with state_'s), and so do its registers.
  for (std::size_t i = 0; i < kRegisters; ++i) current_registers_[i] = &current_.registers[i];
}

void IdleLoop::capture() {
  State& state = current_;
  if (const std::uint32_t* core = engine_.core_registers(); core != nullptr) {
    // Where the API would read them (unicorn_engine.h), in register_ids_'s order: $1..$31, HI, LO.
    std::copy(core + 1, core + 32, state.registers.begin());
    state.registers[31] = core[33];
    state.registers[32] = core[37];
    state.registers[33] = engine_.status();
  } else {
    uc_reg_read_batch(engine_.get(), register_ids_.data(), current_registers_.data(), kRegisters);
  }
  // The stack from the stack pointer up: below it lies nothing the code will read before writing.
  const std::uint32_t sp = state.registers[28] & 0x1FFFFFFFu;
  state.ram.clear();
  bool stack_inside = false;
  for (const auto& [begin, end] : ram_ranges_) {
    std::uint32_t from = begin;
    if (sp >= begin && sp < end) {
      from = sp;
      stack_inside = true;
    }
    const std::uint8_t* bytes = memories_.byte(from);
    state.ram.insert(state.ram.end(), bytes, bytes + (end - from));
  }
  if (!stack_inside && kRam.contains(sp)) {
    const std::uint8_t* bytes = memories_.byte(sp);
    state.ram.insert(state.ram.end(), bytes, bytes + (kRam.base + kRam.size - sp));
  }
}

void IdleLoop::visit(bool& straight) {
  if (behind_ != 0) caught_out();
  known_here_ = false;
  Scheduler& scheduler = board_.scheduler();
  const bool quiet = activity_ == visit_activity_ && scheduler.fired() == visit_fired_;
  capture();
  const Cycles cycles = scheduler.now() - visit_at_;
  const bool repeated = quiet && have_state_ && current_ == state_;
  if (repeated && cycles != 0) {
    // The pass came back to where it began: from this state, entered this way, it is the known pass.
    // (When the pass began in the known state, it ended in it too.)
    if (!known_valid_ || !(state_is_known_ == Known::kSame || known_state_ == current_)) known_state_ = current_;
    known_reads_ = reads_;
    known_read_ends_ = read_ends_;
    known_timed_ = !untimed_reads_ && read_ends_.size() == reads_.size();
    for (const auto& [pa, value] : reads_) known_timed_ = known_timed_ && board_.bus().steady_read(pa);
    known_cycles_ = cycles;
    known_enters_straight_ = visit_straight_;
    known_leaves_straight_ = straight;
    known_work_ = work_ - visit_work_;
    known_valid_ = true;
  }
  bool confirmed = conclude(repeated, cycles, straight);
  // state_ is now this visit's state: the known state when the pass was the known pass.
  state_is_known_ = repeated && cycles != 0 ? Known::kSame : Known::kUnknown;
  for (;;) {
    // Passes the rules would execute only to confirm the known pass are moved over as if they ran.
    while (!confirmed && known_follows(straight)) {
      scheduler.advance(known_cycles_);  // fires nothing: known_follows saw no event due in the pass
      confirmed = move_known_pass(true, straight);
      known_here_ = known_timed_;
    }
    if (confirmed) skip_to_next_event();
    // A pass with events in it that the known pass cannot see is the known pass too; the rules
    // go on as after an executed pass in which events fired.
    if (!move_over_unseen_events(straight)) return;
    confirmed = move_known_pass(false, straight);
    known_here_ = true;  // the pass's reads are steady (known_timed_), and no event fired since the look
  }
}

bool IdleLoop::move_known_pass(bool repeated, bool& straight) {
  work_ += known_work_;
  straight = known_leaves_straight_;
  // As conclude after executing it: the pass ends in the state it began in, state_, which is
  // the known state (known_follows and move_over_unseen_events saw to it), with the known reads.
  const bool same_reads = previous_reads_ == known_reads_;
  if (!same_reads) previous_reads_ = known_reads_;
  reads_.clear();
  return begin_pass(repeated, same_reads, known_cycles_, straight);
}

bool IdleLoop::move_over_unseen_events(bool& straight) {
  if (!unseen_events_ || !known_passes_ || !known_valid_ || !known_timed_ || straight != known_enters_straight_) {
    return false;
  }
  Scheduler& scheduler = board_.scheduler();
  const Cycles begin = scheduler.now();
  const Cycles end = begin + known_cycles_;
  if (scheduler.next_due() > end || (!known_here_ && !in_known_state()) || !unseen()) return false;
  bool seen = false;
  while (!seen && scheduler.next_due() <= end) {
    const Cycles at = scheduler.next_due();
    // A read's charge fires the events due in it before the read: the core must be there.
    if (read_charge_covers(at - begin)) break;
    try {
      scheduler.advance(at - scheduler.now());
    } catch (...) {
      failure_ = std::current_exception();  // the run stops at this cycle (the end of the run, a fault)
      break;
    }
    seen = !unseen();
  }
  if (seen || failure_ || scheduler.next_due() <= end) {
    // The core runs the pass from here, behind the board by the cycles fired so far.
    behind_ = scheduler.now() - begin;
    reads_behind_ = 0;
    if (behind_ != 0) ++caught_up_passes_;
    return false;
  }
  scheduler.advance(end - scheduler.now());  // fires nothing: the next event is due after the pass
  ++unseen_event_passes_;
  return true;
}

bool IdleLoop::in_known_state() const {
  if (state_is_known_ == Known::kUnknown) state_is_known_ = state_ == known_state_ ? Known::kSame : Known::kDiffers;
  return state_is_known_ == Known::kSame;
}

bool IdleLoop::unseen() const {
  Board& board = board_;
  if (board.intc().any_enabled_request()) return false;
  if (board.bus().at(reg::DCH1CON::id).test(reg::DCH1CON::CHEN)) return false;
  return known_reads_hold();
}

bool IdleLoop::known_reads_hold() const {
  // They are pure: reading them changes nothing.
  for (const auto& [pa, value] : known_reads_) {
    if (board_.bus().read(pa) != value) return false;
  }
  return true;
}

bool IdleLoop::read_charge_covers(Cycles at) const {
  for (const Cycles read_end : known_read_ends_) {
    if (at <= read_end && at + cost::kRegisterRead > read_end) return true;
  }
  return false;
}

std::uint32_t IdleLoop::read_behind(std::uint32_t pa) {
  // Before the event the core runs the known pass: its reads come in its order.
  if (reads_behind_ >= known_reads_.size() || known_reads_[reads_behind_].first != pa ||
      behind_ <= cost::kRegisterRead) {
    caught_out();
  }
  const std::uint32_t value = known_reads_[reads_behind_++].second;
  behind_ -= cost::kRegisterRead;
  on_pure_read(pa, value);
  return value;
}

void IdleLoop::caught_out() const {
  throw BoardError("the emulated core left the scheduling loop's known pass while catching up with the board");
}

bool IdleLoop::conclude(bool repeated, Cycles cycles, bool straight) {
  const bool same_reads = reads_ == previous_reads_;
  std::swap(state_, current_);
  previous_reads_.swap(reads_);
  reads_.clear();
  return begin_pass(repeated, same_reads, cycles, straight);
}

bool IdleLoop::begin_pass(bool repeated, bool same_reads, Cycles cycles, bool straight) {
  const bool confirmed = repeated && previous_repeated_ && cycles == previous_cycles_ && cycles != 0 && same_reads;
  have_state_ = true;
  read_ends_.clear();
  untimed_reads_ = false;
  previous_cycles_ = cycles;
  previous_repeated_ = repeated;
  visit_activity_ = activity_;
  visit_fired_ = board_.scheduler().fired();
  visit_at_ = board_.scheduler().now();
  visit_work_ = work_;
  visit_straight_ = straight;
  return confirmed;
}

bool IdleLoop::known_follows(bool straight) const {
  if (!known_passes_ || !known_valid_ || straight != known_enters_straight_) return false;
  const Scheduler& scheduler = board_.scheduler();
  if (scheduler.next_due() <= scheduler.now() + known_cycles_) return false;  // an event falls due in it
  if (known_here_) return true;
  if (!in_known_state()) return false;
  return known_reads_hold();  // the registers it reads hold what it read
}

void IdleLoop::skip_to_next_event() {
  Scheduler& scheduler = board_.scheduler();
  const Cycles now = scheduler.now();
  const Cycles cycles = previous_cycles_;
  const Cycles next = scheduler.next_due();
  const std::uint64_t passes = turns_before(now, next, cycles);
  if (passes == 0) return;
  const Cycles skip = passes * cycles;
  if (observer_) observer_->on_skipped_passes(now, passes, cycles);
  scheduler.advance(skip);  // no event falls due: the next is later than the last skipped pass
  visit_at_ += skip;
  skipped_passes_ += passes;
  skipped_cycles_ += skip;
}

}  // namespace kestrel::board::emulator
