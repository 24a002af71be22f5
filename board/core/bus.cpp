/*
 * Builds the table behind the register bus and handles its slower paths. Construction loads reset
 * values but leaves the slots empty; a device's claim fills them through bind, and until then an
 * access to those addresses throws BoardError. Narrow accesses are turned into word accesses here,
 * so handlers only see whole words.
 */
#include "board/core/bus.h"

#include <cstdio>

namespace kestrel::board {
namespace {

const RegisterInfo* find_base(std::uint32_t pa) {
  for (const auto& entry : kRegisters) {
    if (entry.pa == pa) return &entry;
    // A companion address yields its base register's entry, so callers recover which one it was
    // from the distance: base + 8 gives index 2, "SET".
    if (entry.companions && pa > entry.pa && pa <= entry.pa + 0xC && (pa & 3) == 0) return &entry;
  }
  return nullptr;
}

constexpr const char* kCompanionSuffix[] = {"", "CLR", "SET", "INV"};

}  // namespace

Bus::Bus() : slots_(kSfrSize / 4) {
  for (std::size_t i = 0; i < kRegisterCount; ++i) {
    registers_[i].info_ = &kRegisters[i];
    registers_[i].value_ = kRegisters[i].reset;
  }
}

const Bus::Slot Bus::kNone{};

void Bus::unclaimed(const char* what, std::uint32_t pa) { throw BoardError(what + describe(pa)); }

Register& Bus::bind(Device& device, Id id, Register::ReadHandler read, const Register::WriteHandlers& write) {
  Register& r = at(id);
  // Checked before anything is assigned, so a rejected second claim leaves the first binding
  // intact. The same device claiming twice is rejected too.
  if (r.device_ != nullptr) {
    throw BoardError("register " + describe(r.pa()) + " claimed by both " +
                     std::string(r.device_->name()) + " and " + std::string(device.name()));
  }
  r.device_ = &device;
  r.read_ = read;
  r.write_ = write;
  const int count = r.info().companions ? 4 : 1;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t address = r.pa() + 4u * static_cast<std::uint32_t>(i);
    const bool base = i == 0;
    // The index i doubles as the Op, so it must follow the order of the handlers in write_.
    // Companions are pure because they read as 0, but never steady or stored.
    slots_[(address - kSfrBase) / 4] = Slot{&r, static_cast<Op>(i), !base || r.info().pure_read(),
                                            base && r.info().steady_read(), base && read == nullptr};
  }
  return r;
}

std::uint32_t Bus::peek(std::uint32_t pa) {
  const Slot& s = slot(pa);
  if (s.reg == nullptr) unclaimed("peek at unclaimed address ", pa);
  if (s.op != Op::Write) return 0;
  // Asks the device instead of running the read handler, which could consume data.
  if (!s.reg->info().pure_read()) return s.reg->device_->peek(*s.reg);
  return read_register(*s.reg);
}

namespace {

std::uint32_t lanes(std::uint32_t pa, unsigned bytes) {
  // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t width = bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u;
  return width << (8 * (pa & 3u));
}

void check_size(std::uint32_t pa, unsigned bytes) {
  if ((bytes != 1 && bytes != 2 && bytes != 4) || (pa & (bytes - 1)) != 0) {
    throw BoardError("a misaligned or " + std::to_string(bytes) + "-byte access of " +
                     Bus::describe(pa & ~3u));
  }
}

}  // namespace

std::uint32_t Bus::read(std::uint32_t pa, unsigned bytes, bool* pure) {
  check_size(pa, bytes);
  const std::uint32_t word = read(pa & ~3u, pure);
  return (word & lanes(pa, bytes)) >> (8 * (pa & 3u));
}

void Bus::write(std::uint32_t pa, std::uint32_t value, unsigned bytes) {
  check_size(pa, bytes);
  const std::uint32_t word_pa = pa & ~3u;
  if (bytes == 4) {
    write(word_pa, value);
    return;
  }
  const std::uint32_t mask = lanes(pa, bytes);
  // Writing byte 0xAB at offset 1 gives mask 0x0000FF00 and shifted 0x0000AB00.
  const std::uint32_t shifted = (value << (8 * (pa & 3u))) & mask;
  const Slot& s = slot(word_pa);
  if (s.reg == nullptr) unclaimed("write of unclaimed address ", word_pa);
  std::uint32_t others = 0;
  // The keeper takes precedence over the register's own readable value. For companions and
  // registers with read side effects, others stays 0.
  if (s.op == Op::Write && s.reg->lanes_kept_by_ != nullptr) {
    others = s.reg->lanes_kept_by_->value_ & ~mask;
  } else if (s.op == Op::Write && s.pure) {
    others = read_register(*s.reg) & ~mask;
  }
  write(word_pa, others | shifted);
}

std::string Bus::describe(std::uint32_t pa) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", pa);
  std::string text = hex;
  if (const RegisterInfo* entry = find_base(pa)) {
    text += " (";
    text += entry->name;
    text += kCompanionSuffix[(pa - entry->pa) / 4];
    text += ")";
  }
  return text;
}

std::uint32_t Bus::address_of(std::string_view name) {
  for (const auto& entry : kRegisters) {
    const std::string_view base = entry.name;
    if (name == base) return entry.pa;
    // The exact length check precedes the suffix comparison: "TRISBSET" is "TRISB" plus three
    // characters, matches i = 2 and returns base + 8.
    if (entry.companions && name.size() == base.size() + 3 && name.substr(0, base.size()) == base) {
      for (std::uint32_t i = 1; i < 4; ++i) {
        if (name.substr(base.size()) == kCompanionSuffix[i]) return entry.pa + 4 * i;
      }
    }
  }
  return 0;
}

}  // namespace kestrel::board
