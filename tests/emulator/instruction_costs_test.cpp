// The cost of each instruction class, and the sums over runs of instructions.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/emulator/instruction_costs.h"

namespace {

using kestrel::board::Cycles;
using kestrel::board::emulator::CostTable;
using kestrel::board::emulator::cycles_of;

struct CostCase {
  const char* text;
  std::uint32_t word;
  Cycles cycles;
};

TEST(InstructionCosts, ByClass) {
  const CostCase cases[] = {
      {"nop", 0x00000000, 1},          {"addu v0,a0,a1", 0x00851021, 1}, {"lw v0,0(a0)", 0x8C820000, 1},
      {"sw v0,0(a0)", 0xAC820000, 1},  {"beq a0,a1,.", 0x1085FFFF, 1},   {"j 0x9D000000", 0x0B400000, 1},
      {"jr ra", 0x03E00008, 1},        {"mfc0 k0,Cause", 0x401A6800, 1}, {"eret", 0x42000018, 1},
      {"wait", 0x42000020, 1},         {"mult a0,a1", 0x00850018, 2},    {"multu a0,a1", 0x00850019, 2},
      {"mul v0,a0,a1", 0x70851002, 2}, {"madd a0,a1", 0x70850000, 2},    {"msubu a0,a1", 0x70850005, 2},
      {"div a0,a1", 0x0085001A, 20},   {"divu a0,a1", 0x0085001B, 20},   {"mfhi v0", 0x00001010, 1},
      {"clz v0,a0", 0x70821020, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(cycles_of(c.word), c.cycles) << c.text;
}

TEST(InstructionCosts, ATableSumsAnyRunOfWords) {
  const std::vector<std::uint32_t> words = {0x00000000, 0x0085001A, 0x70851002, 0x00851021, 0x00850018};
  const CostTable table(words);
  EXPECT_EQ(table.words(), 5u);
  EXPECT_EQ(table.cycles(0, 5), 1u + 20u + 2u + 1u + 2u);
  EXPECT_EQ(table.cycles(1, 3), 22u);
  EXPECT_EQ(table.cycles(4, 4), 0u);
}

}  // namespace
