// Which loops of an image's code are recognised as busy waits: only those whose turns change
// nothing but the registers the next turn writes again, so that moving turns over is exact.
#include "board/emulator/busy_waits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kestrel::board::emulator::BusyWaits;
using kestrel::board::emulator::ElfImage;
using kestrel::board::emulator::ElfSegment;

constexpr std::uint32_t kAt = 0x9D000000u;

// MIPS encodings; registers by number: v0 2, v1 3, a0 4.
constexpr std::uint32_t lw(int rt, int base, std::int16_t offset) {
  return 0x23u << 26 | static_cast<std::uint32_t>(base) << 21 | static_cast<std::uint32_t>(rt) << 16 |
         static_cast<std::uint16_t>(offset);
}
constexpr std::uint32_t andi(int rt, int rs, std::uint16_t mask) {
  return 0x0Cu << 26 | static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rt) << 16 | mask;
}
// A branch back to the loop's first instruction, from the third.
constexpr std::uint32_t bnez_back(int rs) { return 5u << 26 | static_cast<std::uint32_t>(rs) << 21 | 0xFFFDu; }
constexpr std::uint32_t beqz_back(int rs) { return 4u << 26 | static_cast<std::uint32_t>(rs) << 21 | 0xFFFDu; }
constexpr std::uint32_t lui(int rt, std::uint16_t value) { return 0x0Fu << 26 | static_cast<std::uint32_t>(rt) << 16 | value; }
constexpr std::uint32_t mfc0_count(int rt) { return 0x40000000u | static_cast<std::uint32_t>(rt) << 16 | 9u << 11; }
constexpr std::uint32_t sltu(int rd, int rs, int rt) {
  return static_cast<std::uint32_t>(rs) << 21 | static_cast<std::uint32_t>(rt) << 16 |
         static_cast<std::uint32_t>(rd) << 11 | 0x2Bu;
}
constexpr std::uint32_t kNop = 0;

struct LoopCase {
  const char* name;
  std::vector<std::uint32_t> words;
  bool recognised;
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class BusyWaitLoops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(BusyWaitLoops, AreRecognisedOnlyWhereTheirTurnsChangeNothingElse) {
  const LoopCase& c = GetParam();
  ElfSegment code;
  code.virtual_address = kAt;
  code.physical_address = kAt & 0x1FFFFFFFu;
  code.executable = true;
  for (const std::uint32_t word : c.words) {
    for (int shift = 0; shift < 32; shift += 8) code.bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  const ElfImage image = ElfImage::from_segments(c.name, kAt, {code});
  const BusyWaits waits(image);
  EXPECT_EQ(waits.in_loop(kAt, BusyWaits::kLoopBytes, false) != nullptr, c.recognised);
  // Entered straight, a first turn costs a cycle less than the others: never moved over from there.
  EXPECT_EQ(waits.in_loop(kAt, BusyWaits::kLoopBytes, true), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, BusyWaitLoops,
    ::testing::Values(
        LoopCase{"poll_while_set", {lw(2, 3, 0x5810), andi(2, 2, 0x800), bnez_back(2), kNop}, true},
        LoopCase{"poll_while_clear", {lw(2, 3, 0x5810), andi(2, 2, 0x8), beqz_back(2), kNop}, true},
        // The ADC driver's wait on DONE: the slot loads the result's address, the same each turn.
        LoopCase{"poll_with_a_constant_in_its_slot", {lw(2, 3, -28672), andi(2, 2, 1), beqz_back(2), lui(2, 0xBF81)},
                 true},
        LoopCase{"poll_with_a_constant_in_another_register", {lw(2, 3, 0), andi(2, 2, 1), beqz_back(2), lui(4, 1)},
                 true},
        // A slot that moves the register's address would make every turn read elsewhere.
        LoopCase{"poll_whose_slot_changes_the_address", {lw(2, 3, 0), andi(2, 2, 1), beqz_back(2), lui(3, 0xBF81)},
                 false},
        LoopCase{"poll_whose_mask_reads_another_register", {lw(2, 3, 0), andi(2, 4, 1), beqz_back(2), kNop}, false},
        LoopCase{"poll_that_loads_its_own_base", {lw(3, 3, 0), andi(2, 3, 1), beqz_back(2), kNop}, false},
        LoopCase{"wait_on_the_core_timer", {mfc0_count(2), sltu(3, 2, 4), bnez_back(3), kNop}, true},
        // Only a poll may load a constant in its slot.
        LoopCase{"wait_on_the_core_timer_with_a_constant_in_its_slot",
                 {mfc0_count(2), sltu(3, 2, 4), bnez_back(3), lui(5, 1)}, false},
        LoopCase{"wait_whose_target_is_the_count", {mfc0_count(2), sltu(3, 2, 2), bnez_back(3), kNop}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
