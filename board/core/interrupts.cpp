#include "board/core/interrupts.h"

#include <array>

namespace kestrel::board {
namespace {

struct IrqEntry {
  int irq;
  int vector;
};
#define KESTREL_IRQ_ENTRY(NAME, IRQ, VECTOR) IrqEntry{IRQ, VECTOR},
constexpr IrqEntry kIrqs[] = {KESTREL_IRQ_TABLE(KESTREL_IRQ_ENTRY)};
#undef KESTREL_IRQ_ENTRY

// The vector of every request number the flags can hold (IFS0 and IFS1), -1 for none: the
// search for the best request looks each flagged request up here.
constexpr int kRequests = 64;
constexpr std::array<std::int8_t, kRequests> kVectorOf = [] {
  std::array<std::int8_t, kRequests> vectors{};
  vectors.fill(-1);
  for (const IrqEntry& entry : kIrqs) {
    if (entry.irq >= 0 && entry.irq < kRequests) vectors[entry.irq] = static_cast<std::int8_t>(entry.vector);
  }
  return vectors;
}();
static_assert([] {
  for (const IrqEntry& entry : kIrqs) {
    if (entry.irq < 0 || entry.irq >= kRequests) return false;
  }
  return true;
}(), "every request number has its flag in IFS0 or IFS1");
// The search takes the lowest request number of the best pair of priorities as the request with
// the lowest vector, and among requests of one vector the lowest number first.
static_assert([] {
  for (const IrqEntry& a : kIrqs) {
    for (const IrqEntry& b : kIrqs) {
      if (a.irq < b.irq && a.vector > b.vector) return false;
    }
  }
  return true;
}(), "the vectors rise with the request numbers");

}  // namespace

InterruptController::InterruptController(Bus& bus)
    : ifs_{&bus.claim<nullptr, &InterruptController::write_flags<0>>(*this, reg::IFS0::id),
           &bus.claim<nullptr, &InterruptController::write_flags<1>>(*this, reg::IFS1::id)},
      intcon_(bus.claim(*this, reg::INTCON::id)),
      intstat_(bus.claim(*this, reg::INTSTAT::id)),
      iec_{&bus.claim<nullptr, &InterruptController::write_enables<0>>(*this, reg::IEC0::id),
           &bus.claim<nullptr, &InterruptController::write_enables<1>>(*this, reg::IEC1::id)},
      ipc_{} {
  const Id ipcs[11] = {reg::IPC0::id, reg::IPC1::id, reg::IPC2::id, reg::IPC3::id,
                       reg::IPC4::id, reg::IPC5::id, reg::IPC6::id, reg::IPC7::id,
                       reg::IPC8::id, reg::IPC9::id, reg::IPC10::id};
  for (int i = 0; i < 11; ++i) {
    ipc_[i] = &bus.claim<nullptr, &InterruptController::write_priorities>(*this, ipcs[i]);
  }
  for (int word = 0; word < 2; ++word) {
    enables_[word] = iec_[word]->value();
    refresh(word);
  }
  sort_priorities();
}

int InterruptController::vector_of(int irq) {
  return irq >= 0 && irq < kRequests ? kVectorOf[static_cast<std::size_t>(irq)] : -1;
}

template <int Word>
void InterruptController::write_flags(Register& r, Op op, std::uint32_t value) {
  // IFS0's or IFS1's bits, known here (RegisterInfo::apply with the description's masks).
  constexpr const RegisterInfo& info = kRegisters[static_cast<std::size_t>(Word == 0 ? reg::IFS0::id : reg::IFS1::id)];
  // A request asserted while its condition holds is flagged again at once. The levels of the
  // other word keep their flags: this write does not touch them, and an asserted level's flag
  // is set from the moment its condition starts to hold.
  r.set(info.apply(op, r.value(), value) | held_[Word]);
  refresh(Word);
}

template <int Word>
void InterruptController::write_enables(Register& r, Op op, std::uint32_t value) {
  enables_[Word] = r.store(op, value);
  refresh(Word);
}

void InterruptController::write_priorities(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  sort_priorities();
  top_stale_ = true;
}

void InterruptController::tell_listeners(int irq) {
  for (const auto& listener : request_listeners_) {
    if ((listener.watched >> irq) & 1u) listener.call(irq);
  }
}

int InterruptController::on_request(std::function<void(int irq)> listener) {
  request_listeners_.push_back(RequestListener{~std::uint64_t{0}, std::move(listener)});
  watched_ = ~std::uint64_t{0};
  return static_cast<int>(request_listeners_.size()) - 1;
}

void InterruptController::watch_requests(int id, std::uint64_t irqs) {
  request_listeners_.at(static_cast<std::size_t>(id)).watched = irqs;
  watched_ = 0;
  for (const auto& listener : request_listeners_) watched_ |= listener.watched;
}

bool InterruptController::request_asserted(int irq) const {
  if (irq < 0 || irq >= kRequests) return false;  // no flag: never raised
  if ((levels_[irq >> 5] >> (irq & 31)) & 1u) return (held_[irq >> 5] >> (irq & 31)) & 1u;
  return flag(irq);
}

void InterruptController::clear(int irq) {
  Register& flags = *ifs_[irq >> 5];
  const std::uint32_t bit = 1u << (irq & 31);
  flags.set(flags.value() & ~(bit & ~held_[irq >> 5]));  // an asserted level stays flagged
  refresh(irq >> 5);
}

bool InterruptController::flag(int irq) const { return (ifs_[irq >> 5]->value() >> (irq & 31)) & 1u; }
bool InterruptController::enabled(int irq) const { return (enables_[irq >> 5] >> (irq & 31)) & 1u; }

void InterruptController::refresh(int word) {
  active_[word] = ifs_[word]->value() & enables_[word];
  any_ = (active_[0] | active_[1]) != 0;
  top_stale_ = true;
}

void InterruptController::sort_priorities() {
  for (auto& set : priority_sets_) set = 0;
  for (auto& request : requests_) request = kNone;
  priorities_used_ = 0;
  for (const IrqEntry& entry : kIrqs) {
    // Vector 4n + k has its priority and sub-priority in byte k of IPCn.
    const std::uint32_t slot = ipc(entry.vector >> 2) >> ((entry.vector & 3) * 8);
    const std::uint32_t priority = reg::IPC0::IP0.get(slot);
    if (priority == 0) continue;  // priority 0 is disabled: never above a level
    const std::uint32_t sub = reg::IPC0::IS0.get(slot);
    const std::uint32_t pair = priority * 4 + sub;
    priority_sets_[pair] |= std::uint64_t{1} << entry.irq;
    priorities_used_ |= 1u << pair;
    requests_[entry.irq] = Request{entry.irq, entry.vector, static_cast<int>(priority), static_cast<int>(sub)};
  }
}

void InterruptController::find_top() const {
  // Highest priority first, then sub-priority (the highest pair that has a flagged and enabled
  // request), then the lower vector (the lowest request number of that pair).
  const std::uint64_t active = static_cast<std::uint64_t>(active_[1]) << 32 | active_[0];
  top_ = kNone;
  for (std::uint32_t used = active != 0 ? priorities_used_ : 0; used != 0;) {
    const int pair = 31 - __builtin_clz(used);
    const std::uint64_t requests = active & priority_sets_[pair];
    if (requests != 0) {
      top_ = requests_[__builtin_ctzll(requests)];
      break;
    }
    used &= ~(1u << pair);
  }
  top_stale_ = false;
}

}  // namespace kestrel::board
