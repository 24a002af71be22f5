#include "board/emulator/instruction_costs.h"

namespace kestrel::board::emulator {

Cycles cycles_of(std::uint32_t instruction) {
  const std::uint32_t opcode = instruction >> 26;
  const std::uint32_t funct = instruction & 0x3Fu;
  if (opcode == 0x00) {  // SPECIAL
    switch (funct) {
      case 0x18:  // mult
      case 0x19:  // multu
        return cost::kMultiply;
      case 0x1A:  // div
      case 0x1B:  // divu
        return cost::kDivide;
      default: return cost::kInstruction;
    }
  }
  if (opcode == 0x1C) {  // SPECIAL2
    switch (funct) {
      case 0x00:  // madd
      case 0x01:  // maddu
      case 0x02:  // mul
      case 0x04:  // msub
      case 0x05:  // msubu
        return cost::kMultiply;
      default: return cost::kInstruction;
    }
  }
  return cost::kInstruction;
}

CostTable::CostTable(const std::vector<std::uint32_t>& words) : prefix_(words.size() + 1, 0) {
  for (std::size_t i = 0; i < words.size(); ++i) prefix_[i + 1] = prefix_[i] + cycles_of(words[i]);
}

}  // namespace kestrel::board::emulator
