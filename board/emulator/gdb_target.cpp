#include "board/emulator/gdb_target.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/emulator/chip_memory.h"

namespace kestrel::board::emulator {
namespace {

constexpr int kStatus = 32, kLo = 33, kHi = 34, kBadVAddr = 35, kCause = 36, kPc = 37;

// Whether the instruction is a branch or a jump, whose next instruction is its delay slot.
bool has_delay_slot(std::uint32_t word) {
  const std::uint32_t opcode = word >> 26;
  const std::uint32_t rs = (word >> 21) & 0x1Fu;
  const std::uint32_t rt = (word >> 16) & 0x1Fu;
  switch (opcode) {
    case 0: return (word & 0x3Fu) == 8 || (word & 0x3Fu) == 9;           // jr, jalr
    case 1: return (rt & ~0x13u) == 0;                                   // bltz, bgez, ..., bgezall
    case 2: case 3: case 4: case 5: case 6: case 7: return true;         // j, jal, beq, bne, blez, bgtz
    case 16: case 17: case 18: return rs == 8;                           // coprocessor branches
    case 20: case 21: case 22: case 23: return true;                     // the branch-likely forms
    default: return false;
  }
}

// The routine that reads the CP0 registers Unicorn does not give, in the private part of the
// boot flash page: two reads into k0 and k1, each pair ending in wait, which ends the core's
// slice.
constexpr std::uint32_t kReader = ChipMemories::kPrivateBase + 0x100;
constexpr std::uint32_t kReaderAddress = 0xA0000000u | kReader;
constexpr std::uint32_t kWait = 0x42000020u;
constexpr std::uint32_t kReaderCode[] = {
    0x401A6800u, 0x401B7000u, kWait,  // mfc0 k0, Cause; mfc0 k1, EPC; wait
    0x401A4000u, kWait,               // mfc0 k0, BadVAddr; wait
};
constexpr std::uint32_t kSecondRead = kReaderAddress + 12;
constexpr int kK0 = 26, kK1 = 27;
constexpr std::uint64_t kNowhere = 0xFFFFFFFCu;  // the wait ends the slice first

// Drops the translated blocks of the chip's code, wherever the core reaches it (KSEG0, KSEG1), so
// that they are translated again with the code hooks there are now, or without those that went.
void retranslate_code(uc_engine* uc) {
  for (const MemoryRegion& memory : {kProgramFlash, kBootFlash}) {
    for (const std::uint64_t segment : {0x80000000u, 0xA0000000u}) {
      uc_ctl_remove_cache(uc, segment | memory.base, (segment | memory.base) + memory.size);
    }
  }
}

}  // namespace

GdbEmulatorTarget::GdbEmulatorTarget(Emulator& emulator, GdbServer& server, bool wait, std::function<void()> on_kill)
    : emulator_(emulator), server_(server), wait_(wait), on_kill_(std::move(on_kill)) {
  server_.on_interrupt = [this] { emulator_.request_stop(); };
  emulator_.set_debugger(this);
  std::uint32_t at = kReader;
  for (std::uint32_t word : kReaderCode) {
    emulator_.memories().set_word(at, word);
    at += 4;
  }
}

GdbEmulatorTarget::~GdbEmulatorTarget() {
  server_.stop_watching();
  server_.on_interrupt = nullptr;
  emulator_.set_debugger(nullptr);
  detach();
}

void GdbEmulatorTarget::stopped(Stop why) {
  end_step();
  cp0_.reset();
  // Every stop answers a request that came in the meantime.
  server_.stop_watching();
  emulator_.cancel_stop_request();
  const GdbServer::Stop stop = why == Stop::kStart     ? GdbServer::Stop::kStart
                               : why == Stop::kRequest ? GdbServer::Stop::kInterrupt
                                                       : GdbServer::Stop::kTrap;
  if (server_.serve(*this, stop, wait_ && why == Stop::kStart) == GdbServer::Resume::kStep) begin_step();
}

// --- registers and memory ------------------------------------------------------------------

std::uint32_t GdbEmulatorTarget::read_register(int n) {
  UnicornEngine& engine = emulator_.engine();
  if (n >= 0 && n < 32) return engine.gpr(n);
  switch (n) {
    case kStatus: return engine.status();
    case kLo: return engine.reg(UC_MIPS_REG_LO);
    case kHi: return engine.reg(UC_MIPS_REG_HI);
    case kPc: return engine.pc();
    case kBadVAddr: return cp0().bad_vaddr;
    case kCause: return cp0().cause;
    default: return 0;
  }
}

const GdbEmulatorTarget::Cp0& GdbEmulatorTarget::cp0() {
  if (cp0_) return *cp0_;
  UnicornEngine& engine = emulator_.engine();
  const std::uint32_t k0 = engine.gpr(kK0);
  const std::uint32_t k1 = engine.gpr(kK1);
  const std::uint32_t pc = engine.pc();
  Cp0 values{0, 0, 0};
  uc_engine* uc = engine.get();
  if (uc_emu_start(uc, kReaderAddress, kNowhere, 0, 0) == UC_ERR_OK) {
    values.cause = emulator_.coprocessor0().cause(engine.gpr(kK0));
    values.epc = engine.gpr(kK1);
  }
  if (uc_emu_start(uc, kSecondRead, kNowhere, 0, 0) == UC_ERR_OK) {
    values.bad_vaddr = engine.gpr(kK0);
  }
  engine.set_gpr(kK0, k0);
  engine.set_gpr(kK1, k1);
  engine.set_reg(UC_MIPS_REG_PC, pc);
  cp0_ = values;
  return *cp0_;
}

bool GdbEmulatorTarget::write_register(int n, std::uint32_t value) {
  if (read_register(n) == value) return true;  // gdb's G packet writes every register back
  UnicornEngine& engine = emulator_.engine();
  if (n > 0 && n < 32) {
    engine.set_gpr(n, value);
    return true;
  }
  switch (n) {
    case kStatus: engine.set_reg(UC_MIPS_REG_CP0_STATUS, value); return true;
    case kLo: engine.set_reg(UC_MIPS_REG_LO, value); return true;
    case kHi: engine.set_reg(UC_MIPS_REG_HI, value); return true;
    case kPc: engine.set_reg(UC_MIPS_REG_PC, value); return true;
    default: return false;  // $zero, BadVAddr, Cause
  }
}

std::size_t GdbEmulatorTarget::read_memory(std::uint32_t address, std::uint8_t* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const auto pa = physical_of(address + static_cast<std::uint32_t>(done));
    if (!pa) break;
    if (const MemoryRegion* memory = memory_at(*pa)) {
      const std::size_t n = std::min<std::size_t>(length - done, memory->base + memory->size - *pa);
      std::memcpy(out + done, emulator_.memories().byte(*pa), n);
      done += n;
      continue;
    }
    if (!in_register_window(*pa)) break;
    std::uint32_t word = 0;
    try {
      word = emulator_.board().bus().peek(*pa & ~3u);
    } catch (const BoardError&) {
      break;  // no register there
    }
    for (std::uint32_t lane = *pa & 3u; lane < 4 && done < length; ++lane) {
      out[done++] = static_cast<std::uint8_t>(word >> (8 * lane));
    }
  }
  return done;
}

bool GdbEmulatorTarget::write_memory(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) {
  const auto pa = physical_of(address);
  if (!pa || length > kRegisterSize) return false;
  const auto size = static_cast<std::uint32_t>(length);
  if (const MemoryRegion* memory = memory_at(*pa, size)) {
    if (!memory->writable) return false;  // flash
    std::memcpy(emulator_.memories().byte(*pa), bytes, length);
    return true;
  }
  // Registers: whole words, each as the device's own write.
  if (!in_register_window(*pa) || (*pa & 3u) != 0 || size % 4 != 0 || !in_register_window(*pa + size - 1)) {
    return false;
  }
  try {
    for (std::uint32_t at = 0; at < size; at += 4) {
      emulator_.board().bus().write(*pa + at, little_endian_word(bytes + at));
    }
  } catch (const BoardError&) {
    return false;
  }
  return true;
}

// --- breakpoints and steps -----------------------------------------------------------------

bool GdbEmulatorTarget::set_breakpoint(std::uint32_t address, bool on) {
  uc_engine* uc = emulator_.engine().get();
  const auto existing = breakpoints_.find(address);
  if (!on) {
    if (existing == breakpoints_.end()) return true;
    uc_hook_del(uc, existing->second);
    breakpoints_.erase(existing);
  } else {
    if (existing != breakpoints_.end()) return true;
    const auto pa = physical_of(address);
    const MemoryRegion* memory = pa ? memory_at(*pa, 4) : nullptr;
    if ((address & 3u) != 0 || memory == nullptr || memory->writable) return false;  // code is in flash
    uc_hook hook = 0;
    if (uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_breakpoint), this, address, address) != UC_ERR_OK) {
      return false;
    }
    breakpoints_[address] = hook;
  }
  // Blocks translated before hold the hook's call, or lack it.
  uc_ctl_remove_cache(uc, std::uint64_t{address}, std::uint64_t{address} + 4);
  return true;
}

void GdbEmulatorTarget::on_breakpoint(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  static_cast<GdbEmulatorTarget*>(self)->emulator_.stop_before(static_cast<std::uint32_t>(address), Stop::kBreakpoint);
}

void GdbEmulatorTarget::begin_step() {
  step_from_ = emulator_.engine().pc();
  step_started_ = false;
  last_had_delay_slot_ = false;
  uc_engine* uc = emulator_.engine().get();
  if (uc_hook_add(uc, &step_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(&on_step), this, 1, 0) != UC_ERR_OK) return;
  stepping_ = true;
  retranslate_code(uc);  // every block gets the hook's call
}

void GdbEmulatorTarget::end_step() {
  if (!stepping_) return;
  stepping_ = false;
  uc_engine* uc = emulator_.engine().get();
  uc_hook_del(uc, step_hook_);
  retranslate_code(uc);  // and loses it again
}

void GdbEmulatorTarget::on_step(uc_engine*, std::uint64_t address64, std::uint32_t, void* self) {
  auto& t = *static_cast<GdbEmulatorTarget*>(self);
  const auto address = static_cast<std::uint32_t>(address64);
  if (ChipMemories::is_private_code(address)) return;  // the emulator's own code
  const bool first = !t.step_started_ && address == t.step_from_;
  const bool delay_slot = t.step_started_ && t.last_had_delay_slot_ && address == t.last_ + 4;
  if (!first && !delay_slot) {
    t.emulator_.stop_before(address, Stop::kStep);
    return;
  }
  t.step_started_ = true;
  t.last_ = address;
  const auto pa = physical_of(address);
  t.last_had_delay_slot_ = pa && has_delay_slot(t.emulator_.memories().word(*pa).value_or(0));
}

void GdbEmulatorTarget::detach() {
  end_step();
  uc_engine* uc = emulator_.engine().get();
  for (const auto& [address, hook] : breakpoints_) {
    uc_hook_del(uc, hook);
    uc_ctl_remove_cache(uc, std::uint64_t{address}, std::uint64_t{address} + 4);
  }
  breakpoints_.clear();
}

std::string GdbEmulatorTarget::monitor(const std::string& command) {
  if (command != "cp0") return "monitor commands: cp0 (CP0 Status, Cause, EPC and BadVAddr)\n";
  const Cp0& c = cp0();
  char text[160];
  std::snprintf(text, sizeof text, "Status   0x%08X\nCause    0x%08X (RIPL %u, ExcCode %u)\nEPC      ",
                emulator_.engine().status(), c.cause, (c.cause >> 10) & 0x3Fu, (c.cause >> 2) & 0x1Fu);
  std::string out = text;
  out += emulator_.image().describe(c.epc);
  std::snprintf(text, sizeof text, "\nBadVAddr 0x%08X\n", c.bad_vaddr);
  return out + text;
}

void GdbEmulatorTarget::kill() {
  detach();
  if (on_kill_) on_kill_();
}

}  // namespace kestrel::board::emulator
