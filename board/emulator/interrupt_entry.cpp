#include "board/emulator/interrupt_entry.h"

#include <cstdint>

namespace kestrel::board::emulator {
namespace {

// Encodings of the few MIPS32 instructions the stub needs. Registers: k0 = 26, k1 = 27.
constexpr std::uint32_t kK0 = 26;
constexpr std::uint32_t kK1 = 27;
constexpr std::uint32_t mfc0(std::uint32_t rt, std::uint32_t rd, std::uint32_t sel) {
  return 0x40000000u | rt << 16 | rd << 11 | sel;
}
constexpr std::uint32_t mtc0(std::uint32_t rt, std::uint32_t rd, std::uint32_t sel) {
  return 0x40800000u | rt << 16 | rd << 11 | sel;
}
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) {
  return 0x24000000u | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
constexpr std::uint32_t ext(std::uint32_t rt, std::uint32_t rs, std::uint32_t pos, std::uint32_t size) {
  return 0x7C000000u | rs << 21 | rt << 16 | (size - 1) << 11 | pos << 6;
}
constexpr std::uint32_t ins(std::uint32_t rt, std::uint32_t rs, std::uint32_t pos, std::uint32_t size) {
  return 0x7C000004u | rs << 21 | rt << 16 | (pos + size - 1) << 11 | pos << 6;
}
constexpr std::uint32_t sll(std::uint32_t rd, std::uint32_t rt, std::uint32_t sa) { return rt << 16 | rd << 11 | sa << 6; }
constexpr std::uint32_t mul(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
  return 0x70000002u | rs << 21 | rt << 16 | rd << 11;
}
constexpr std::uint32_t addu(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) {
  return rs << 21 | rt << 16 | rd << 11 | 0x21u;
}
constexpr std::uint32_t jr(std::uint32_t rs) { return rs << 21 | 0x08u; }
constexpr std::uint32_t kNop = 0;

// CP0 registers: number, select.
constexpr std::uint32_t kIntCtl = 12, kEpc = 14, kEbase = 15;
constexpr std::uint32_t kStatusExl = 1u << 1;

}  // namespace

const std::array<std::uint32_t, 11> InterruptEntry::kCode = {
    // EPC: where the interrupted code resumes after eret (k0, from prepare).
    mtc0(kK0, kEpc, 0),
    // The vector entry: EBASE + 0x200 + vector x spacing, the spacing being IntCtl.VS x 32 (the
    // vector in k1, from prepare).
    mfc0(kK0, kIntCtl, 1),
    ext(kK0, kK0, 5, 5),
    sll(kK0, kK0, 5),
    mul(kK0, kK0, kK1),
    mfc0(kK1, kEbase, 1),
    ins(kK1, 0, 0, 12),  // EBASE's base address: bits 31..12
    addu(kK0, kK0, kK1),
    addiu(kK0, kK0, 0x200),
    jr(kK0),
    kNop,
};

InterruptEntry::InterruptEntry(ChipMemories& memories) {
  for (std::size_t i = 0; i < kCode.size(); ++i) {
    memories.set_word(kStub + 4 * static_cast<std::uint32_t>(i), kCode[i]);
  }
}

void InterruptEntry::prepare(UnicornEngine& engine, std::uint32_t interrupted_pc, int vector, std::uint32_t status,
                             bool jump) {
  // One call into Unicorn for all of them.
  int ids[] = {UC_MIPS_REG_0 + static_cast<int>(kK0), UC_MIPS_REG_0 + static_cast<int>(kK1), UC_MIPS_REG_CP0_STATUS,
               UC_MIPS_REG_PC};
  std::uint32_t values[] = {interrupted_pc, static_cast<std::uint32_t>(vector), status | kStatusExl, kStubAddress};
  void* const pointers[] = {&values[0], &values[1], &values[2], &values[3]};
  uc_reg_write_batch(engine.get(), ids, pointers, jump ? 4 : 3);
}

}  // namespace kestrel::board::emulator
