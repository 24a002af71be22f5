#include "board/core/bus.h"

#include <cstdio>

#include "sfr_table.h"

namespace kestrel::board {
namespace {

struct TableEntry {
  const char* name;
  std::uint32_t pa;
  bool companions;
};

#define KESTREL_TABLE_ENTRY(NAME, PA, CSI) TableEntry{#NAME, PA, CSI != 0},
constexpr TableEntry kTable[] = {KESTREL_SFR_TABLE(KESTREL_TABLE_ENTRY)};
#undef KESTREL_TABLE_ENTRY

const TableEntry* find_base(std::uint32_t pa) {
  for (const auto& entry : kTable) {
    if (entry.pa == pa) return &entry;
    if (entry.companions && pa > entry.pa && pa <= entry.pa + 0xC && (pa & 3) == 0) return &entry;
  }
  return nullptr;
}

constexpr const char* kCompanionSuffix[] = {"", "CLR", "SET", "INV"};

}  // namespace

Bus::Bus() : slots_(kSfrSize / 4) {}

const Bus::Slot& Bus::slot(std::uint32_t pa) const {
  static const Slot kNone{};
  if (pa < kSfrBase || pa >= kSfrBase + kSfrSize || (pa & 3) != 0) return kNone;
  return slots_[(pa - kSfrBase) / 4];
}

void Bus::claim(Device& device, std::uint32_t pa) {
  const int count = has_companions(pa) ? 4 : 1;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t address = pa + 4u * static_cast<std::uint32_t>(i);
    if (address < kSfrBase || address >= kSfrBase + kSfrSize || (address & 3) != 0) {
      throw BoardError("register address out of the register space: " + describe(address));
    }
    Slot& s = slots_[(address - kSfrBase) / 4];
    if (s.device != nullptr) {
      throw BoardError("register " + describe(address) + " claimed by both " +
                       std::string(s.device->name()) + " and " + std::string(device.name()));
    }
    s = Slot{&device, pa, static_cast<Op>(i)};
  }
}

void Bus::claim_all(Device& device, const std::vector<std::uint32_t>& addresses) {
  for (std::uint32_t pa : addresses) claim(device, pa);
}

bool Bus::claimed(std::uint32_t pa) const { return slot(pa).device != nullptr; }

bool Bus::pure_read(std::uint32_t pa) const {
  const Slot& s = slot(pa);
  if (s.device == nullptr) return false;
  return s.op != Op::Write || s.device->pure_read(s.base);
}

bool Bus::steady_read(std::uint32_t pa) const {
  const Slot& s = slot(pa);
  return s.device != nullptr && s.op == Op::Write && s.device->pure_read(s.base) &&
         s.device->steady_read(s.base);
}

std::uint32_t Bus::read(std::uint32_t pa, bool* pure) {
  const Slot& s = slot(pa);
  if (s.device == nullptr) throw BoardError("read of unclaimed address " + describe(pa));
  // Reading a CLR, SET or INV companion gives no defined value on the chip; the board gives 0.
  if (s.op != Op::Write) {
    if (pure) *pure = true;
    return 0;
  }
  if (pure) *pure = s.device->pure_read(s.base);
  return s.device->read(s.base);
}

std::uint32_t Bus::peek(std::uint32_t pa) {
  const Slot& s = slot(pa);
  if (s.device == nullptr) throw BoardError("read of unclaimed address " + describe(pa));
  return s.op == Op::Write ? s.device->peek(s.base) : 0;
}

void Bus::write(std::uint32_t pa, std::uint32_t value) {
  const Slot& s = slot(pa);
  if (s.device == nullptr) throw BoardError("write of unclaimed address " + describe(pa));
  s.device->write(s.base, s.op, value);
}

std::string Bus::describe(std::uint32_t pa) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", pa);
  std::string text = hex;
  if (const TableEntry* entry = find_base(pa)) {
    text += " (";
    text += entry->name;
    text += kCompanionSuffix[(pa - entry->pa) / 4];
    text += ")";
  }
  return text;
}

std::uint32_t Bus::address_of(std::string_view name) {
  for (const auto& entry : kTable) {
    const std::string_view base = entry.name;
    if (name == base) return entry.pa;
    if (entry.companions && name.size() == base.size() + 3 && name.substr(0, base.size()) == base) {
      for (std::uint32_t i = 1; i < 4; ++i) {
        if (name.substr(base.size()) == kCompanionSuffix[i]) return entry.pa + 4 * i;
      }
    }
  }
  return 0;
}

bool Bus::has_companions(std::uint32_t pa) {
  for (const auto& entry : kTable) {
    if (entry.pa == pa) return entry.companions;
  }
  return false;
}

}  // namespace kestrel::board
