#include "board/core/interrupts.h"

#include "sfr_table.h"

namespace kestrel::board {
namespace {

struct IrqEntry {
  int irq;
  int vector;
};
#define KESTREL_IRQ_ENTRY(NAME, IRQ, VECTOR) IrqEntry{IRQ, VECTOR},
constexpr IrqEntry kIrqs[] = {KESTREL_IRQ_TABLE(KESTREL_IRQ_ENTRY)};
#undef KESTREL_IRQ_ENTRY

constexpr std::uint32_t kIntcon = 0x1F881000u;
constexpr std::uint32_t kIntstat = 0x1F881010u;
constexpr std::uint32_t kIfs0 = 0x1F881030u;
constexpr std::uint32_t kIec0 = 0x1F881060u;
constexpr std::uint32_t kIpc0 = 0x1F881090u;
constexpr std::uint32_t kIntconWritable = 0x0000171Fu;  // MVEC, TPC, INTnEP

}  // namespace

InterruptController::InterruptController(Bus& bus) {
  bus.claim(*this, kIntcon);
  bus.claim(*this, kIntstat);
  for (std::uint32_t i = 0; i < 2; ++i) {
    bus.claim(*this, kIfs0 + 0x10 * i);
    bus.claim(*this, kIec0 + 0x10 * i);
  }
  for (std::uint32_t i = 0; i < 11; ++i) bus.claim(*this, kIpc0 + 0x10 * i);
}

int InterruptController::vector_of(int irq) {
  for (const auto& entry : kIrqs) {
    if (entry.irq == irq) return entry.vector;
  }
  return -1;
}

std::uint32_t InterruptController::read(std::uint32_t pa) {
  if (pa == kIntcon) return intcon_;
  if (pa == kIntstat) return intstat_;
  if (pa == kIfs0 || pa == kIfs0 + 0x10) return ifs_[(pa - kIfs0) / 0x10];
  if (pa == kIec0 || pa == kIec0 + 0x10) return iec_[(pa - kIec0) / 0x10];
  return ipc_[(pa - kIpc0) / 0x10];
}

void InterruptController::write(std::uint32_t pa, Op op, std::uint32_t value) {
  if (pa == kIntcon) {
    intcon_ = apply_masked(op, intcon_, value, kIntconWritable);
  } else if (pa == kIntstat) {
    // read-only
  } else if (pa == kIfs0 || pa == kIfs0 + 0x10) {
    auto& reg = ifs_[(pa - kIfs0) / 0x10];
    reg = apply(op, reg, value);
    for (const auto& [irq, asserted] : request_levels_) {
      if (asserted()) ifs_[irq >> 5] |= 1u << (irq & 31);
    }
  } else if (pa == kIec0 || pa == kIec0 + 0x10) {
    auto& reg = iec_[(pa - kIec0) / 0x10];
    reg = apply(op, reg, value);
  } else {
    auto& reg = ipc_[(pa - kIpc0) / 0x10];
    reg = apply_masked(op, reg, value, 0x1F1F1F1Fu);
  }
  refresh();
}

void InterruptController::raise(int irq) {
  ifs_[irq >> 5] |= 1u << (irq & 31);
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
  ifs_[irq >> 5] &= ~(1u << (irq & 31));
  refresh();
}

bool InterruptController::flag(int irq) const { return (ifs_[irq >> 5] >> (irq & 31)) & 1u; }
bool InterruptController::enabled(int irq) const { return (iec_[irq >> 5] >> (irq & 31)) & 1u; }

void InterruptController::refresh() {
  any_ = ((ifs_[0] & iec_[0]) | (ifs_[1] & iec_[1])) != 0;
  top_stale_ = true;
}

int InterruptController::priority_field(const std::uint32_t* ipc, int vector) {
  return static_cast<int>((ipc[vector >> 2] >> ((vector & 3) * 8 + 2)) & 7u);
}

void InterruptController::find_top() const {
  // Highest priority first, then sub-priority, then the lower vector.
  Request top{-1, -1, 0, 0};
  for (int word = 0; word < 2; ++word) {
    std::uint32_t active = ifs_[word] & iec_[word];
    while (active != 0) {
      const int bit = __builtin_ctz(active);
      active &= active - 1;
      const int irq = word * 32 + bit;
      const int vector = vector_of(irq);
      if (vector < 0) continue;
      const int priority = priority_field(ipc_, vector);
      const int sub = static_cast<int>((ipc_[vector >> 2] >> ((vector & 3) * 8)) & 3u);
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
  intstat_ = (static_cast<std::uint32_t>(request.priority) << 8) |
             static_cast<std::uint32_t>(request.vector);
}

}  // namespace kestrel::board
