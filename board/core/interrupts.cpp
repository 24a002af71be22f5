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

}  // namespace

InterruptController::InterruptController(Bus& bus)
    : intcon_(bus.claim<nullptr, &InterruptController::write_intcon>(*this, reg::INTCON::id)),
      intstat_(bus.claim(*this, reg::INTSTAT::id)),
      ifs_{&bus.claim<nullptr, &InterruptController::write_flags>(*this, reg::IFS0::id),
           &bus.claim<nullptr, &InterruptController::write_flags>(*this, reg::IFS1::id)},
      iec_{&bus.claim<nullptr, &InterruptController::write_setting>(*this, reg::IEC0::id),
           &bus.claim<nullptr, &InterruptController::write_setting>(*this, reg::IEC1::id)},
      ipc_{} {
  const Id ipcs[11] = {reg::IPC0::id, reg::IPC1::id, reg::IPC2::id, reg::IPC3::id,
                       reg::IPC4::id, reg::IPC5::id, reg::IPC6::id, reg::IPC7::id,
                       reg::IPC8::id, reg::IPC9::id, reg::IPC10::id};
  for (int i = 0; i < 11; ++i) {
    ipc_[i] = &bus.claim<nullptr, &InterruptController::write_setting>(*this, ipcs[i]);
  }
}

int InterruptController::vector_of(int irq) {
  return irq >= 0 && irq < kRequests ? kVectorOf[static_cast<std::size_t>(irq)] : -1;
}

void InterruptController::write_intcon(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  refresh();
}

void InterruptController::write_flags(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  // A request asserted while its condition holds is flagged again at once.
  for (const auto& [irq, asserted] : request_levels_) {
    if (asserted()) ifs_[irq >> 5]->set(ifs_[irq >> 5]->value() | 1u << (irq & 31));
  }
  refresh();
}

void InterruptController::write_setting(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  refresh();
}

void InterruptController::raise(int irq) {
  Register& flags = *ifs_[irq >> 5];
  flags.set(flags.value() | 1u << (irq & 31));
  refresh();
  for (const auto& listener : request_listeners_) listener(irq);
}

void InterruptController::set_request_level(int irq, std::function<bool()> asserted) {
  request_levels_.emplace_back(irq, std::move(asserted));
}

bool InterruptController::request_asserted(int irq) const {
  for (const auto& [level_irq, asserted] : request_levels_) {
    if (level_irq == irq) return asserted();
  }
  return flag(irq);
}

void InterruptController::clear(int irq) {
  Register& flags = *ifs_[irq >> 5];
  flags.set(flags.value() & ~(1u << (irq & 31)));
  refresh();
}

bool InterruptController::flag(int irq) const { return (ifs_[irq >> 5]->value() >> (irq & 31)) & 1u; }
bool InterruptController::enabled(int irq) const { return (iec_[irq >> 5]->value() >> (irq & 31)) & 1u; }

void InterruptController::refresh() {
  any_ = ((ifs_[0]->value() & iec_[0]->value()) | (ifs_[1]->value() & iec_[1]->value())) != 0;
  top_stale_ = true;
}

void InterruptController::find_top() const {
  // Highest priority first, then sub-priority, then the lower vector.
  Request top{-1, -1, 0, 0};
  for (int word = 0; word < 2; ++word) {
    std::uint32_t active = ifs_[word]->value() & iec_[word]->value();
    while (active != 0) {
      const int bit = __builtin_ctz(active);
      active &= active - 1;
      const int irq = word * 32 + bit;
      const int vector = vector_of(irq);
      if (vector < 0) continue;
      // Vector 4n + k has its priority and sub-priority in byte k of IPCn.
      const std::uint32_t slot = ipc(vector >> 2) >> ((vector & 3) * 8);
      const int priority = static_cast<int>(reg::IPC0::IP0.get(slot));
      const int sub = static_cast<int>(reg::IPC0::IS0.get(slot));
      if (priority == 0) continue;  // priority 0 is disabled: never above a level
      const bool better = top.priority == 0 || priority > top.priority ||
                          (priority == top.priority && sub > top.sub_priority) ||
                          (priority == top.priority && sub == top.sub_priority &&
                           vector < top.vector);
      if (better) top = Request{irq, vector, priority, sub};
    }
  }
  top_ = top;
  top_stale_ = false;
}

void InterruptController::note_taken(const Request& request) {
  intstat_.set(reg::INTSTAT::VEC.put(reg::INTSTAT::SRIPL.put(0, static_cast<std::uint32_t>(request.priority)),
                                     static_cast<std::uint32_t>(request.vector)));
}

}  // namespace kestrel::board
