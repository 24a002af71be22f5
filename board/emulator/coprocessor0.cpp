#include "board/emulator/coprocessor0.h"

namespace kestrel::board::emulator {
namespace {

constexpr std::uint32_t kCount = 9;
constexpr std::uint32_t kCompare = 11;
constexpr std::uint32_t kCause = 13;
constexpr std::uint32_t kCauseRipl = 0x3Fu << 10;
constexpr std::uint32_t kCauseTi = 1u << 30;

// mfc0/mtc0 rt, rd, 0: COP0 with rs = MF (0) or MT (4), select 0.
bool is_move(std::uint32_t word, std::uint32_t rs) { return word >> 21 == (0x200u | rs) && (word & 0x7FFu) == 0; }
std::uint32_t rd_of(std::uint32_t word) { return (word >> 11) & 31u; }
int rt_of(std::uint32_t word) { return static_cast<int>((word >> 16) & 31u); }

}  // namespace

Coprocessor0::Coprocessor0(Board& board, UnicornEngine& engine, const ElfImage& image)
    : board_(board), engine_(engine), compare_event_([this] {
        timer_interrupt_ = true;
        board_.intc().raise(kCoreTimerIrq);
        schedule_compare();  // Count wraps and matches again 2^32 counts later
      }),
      alive_(std::make_shared<Coprocessor0*>(this)) {
  // One site per address, with every action that falls on it.
  std::map<std::uint32_t, Site> sites;
  auto site_at = [&](std::uint32_t address) -> Site& {
    auto [it, inserted] = sites.try_emplace(address, Site{address, 0, 0});
    return it->second;
  };
  for (const ElfSegment& segment : image.segments()) {
    if (!segment.executable) continue;
    for (std::size_t at = 0; at + 4 <= segment.bytes.size(); at += 4) {
      const std::uint32_t word = segment.word(at);
      const std::uint32_t address = segment.virtual_address + static_cast<std::uint32_t>(at);
      std::uint8_t action = 0;
      if (is_move(word, 0) && rd_of(word) == kCount) action = kReadCount;
      if (is_move(word, 0) && rd_of(word) == kCause) action = kReadCause;
      if (is_move(word, 4) && rd_of(word) == kCount) action = kWriteCount;
      if (is_move(word, 4) && rd_of(word) == kCompare) action = kWriteCompare;
      if (action == 0) continue;
      // A read of $zero changes nothing.
      if ((action & (kReadCount | kReadCause)) != 0 && rt_of(word) == 0) continue;
      Site& site = site_at(address);
      site.actions |= action;
      site.reg = rt_of(word);
      if ((action & (kReadCount | kReadCause)) != 0) site_at(address + 4).actions |= kComplete;
    }
  }
  for (auto& [address, site] : sites) {
    Run* run = runs_.empty() ? nullptr : runs_.back().get();
    if (run != nullptr && address == run->first + 4 * static_cast<std::uint32_t>(run->sites.size())) {
      run->sites.push_back(site);
    } else {
      runs_.push_back(std::make_unique<Run>(Run{this, address, {site}}));
    }
  }
  for (const auto& run : runs_) {
    const std::uint32_t last = run->first + 4 * static_cast<std::uint32_t>(run->sites.size() - 1);
    uc_hook hook;
    UnicornEngine::check(uc_hook_add(engine_.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_site),
                                     run.get(), run->first, last),
                         "hooking the coprocessor 0 access at " + std::to_string(run->first));
  }
  // Sleep freezes Count (board/mcu/power.h), so its match with Compare moves.
  std::weak_ptr<Coprocessor0*> weak = alive_;
  board_.on_sleep_change([weak](bool asleep) {
    auto self = weak.lock();
    if (!self) return;
    Coprocessor0& cp0 = **self;
    if (asleep) {
      cp0.board_.scheduler().cancel(cp0.compare_event_);
    } else {
      cp0.schedule_compare();
    }
  });
}

Coprocessor0::~Coprocessor0() {
  alive_.reset();
  board_.scheduler().cancel(compare_event_);
}

std::size_t Coprocessor0::hooked() const {
  std::size_t sites = 0;
  for (const auto& run : runs_) sites += run->sites.size();
  return sites;
}

void Coprocessor0::on_site(uc_engine*, std::uint64_t address, std::uint32_t, void* user_data) {
  const Run& run = *static_cast<const Run*>(user_data);
  run.self->at(run.sites[(static_cast<std::uint32_t>(address) - run.first) / 4]);
}

void Coprocessor0::at(const Site& site) {
  if ((site.actions & kComplete) != 0) complete_read();
  if ((site.actions & (kReadCount | kWriteCount | kWriteCompare)) != 0 && on_timer_access) on_timer_access();
  if ((site.actions & kReadCount) != 0) {
    pending_ = Pending{site.reg, false, board_.cpu().core_timer()};
  } else if ((site.actions & kReadCause) != 0) {
    if (on_cause_read) on_cause_read();
    pending_ = Pending{site.reg, true, 0};
  } else if ((site.actions & kWriteCount) != 0) {
    board_.cpu().set_core_timer(engine_.gpr(site.reg));
    schedule_compare();
  } else if ((site.actions & kWriteCompare) != 0) {
    compare_ = engine_.gpr(site.reg);
    compare_written_ = true;
    timer_interrupt_ = false;
    schedule_compare();
  }
}

std::uint32_t Coprocessor0::cause(std::uint32_t core_cause) const {
  std::uint32_t value = core_cause & ~(kCauseRipl | kCauseTi);
  value |= static_cast<std::uint32_t>(requested_level_) << 10 & kCauseRipl;
  if (timer_interrupt_) value |= kCauseTi;
  return value;
}

void Coprocessor0::put_pending() {
  const std::uint32_t value = pending_.cause ? cause(engine_.gpr(pending_.reg)) : pending_.value;
  engine_.set_gpr(pending_.reg, value);
  pending_.reg = -1;
}

void Coprocessor0::schedule_compare() {
  if (!compare_written_ || board_.asleep()) return;
  // Count(t) = t / 2 + offset: the next cycle at which it steps onto Compare.
  const std::uint32_t count = board_.cpu().core_timer();
  std::uint64_t counts = static_cast<std::uint32_t>(compare_ - count);
  if (counts == 0) counts = std::uint64_t{1} << 32;
  const Cycles at = (board_.now() / 2 + counts) * 2;
  board_.scheduler().schedule(compare_event_, at);
}

}  // namespace kestrel::board::emulator
