// What the emulated core's instructions cost in system cycles (40 MHz), by instruction class.
//
// The M4K is a single-issue five-stage pipeline. At 40 MHz the PIC32MX250F128B's flash runs
// with one wait state behind the prefetch module, which keeps straight-line code at one
// instruction a cycle. The figures:
//
//   most instructions    1  ALU, shifts, logic, moves, loads and stores to RAM, branches and
//                           jumps (their delay slots are instructions of their own), CP0 moves,
//                           ehb, di/ei, eret, wait
//   mul, mult, multu,    2  the multiply-divide unit takes 32 x 16 bits a cycle, so a 32 x 32
//   madd(u), msub(u)        product takes two
//   div, divu           20  the iterative divider takes 11 to 34 cycles depending on the
//                           operands; 20 stands for the mix of the soft-float and formatting
//                           code (the divider's early exit is not modelled)
//   a taken branch or    1  extra, when the next instruction is not the one after the block that
//   jump                    ended (the fetch from a new flash line pays the wait state)
//
// On top of these, each access to the register window pays the board's access cost
// (board/core/costs.h: read 5, write 3), which stands for the peripheral bus's latency, and
// taking an interrupt pays kInterruptEntry before the first instruction of the vector entry.
// Loads of constants from flash are charged like loads from RAM (the prefetch module usually
// holds the line); docs/emulation.md says where this differs from the native board.
#pragma once

#include <cstdint>
#include <vector>

#include "board/core/scheduler.h"

namespace kestrel::board::emulator {

namespace cost {
constexpr Cycles kInstruction = 1;
constexpr Cycles kMultiply = 2;
constexpr Cycles kDivide = 20;
constexpr Cycles kTakenBranch = 1;
// From the request to the vector entry's first instruction: the pipeline flush, the context the
// core saves in EPC, Cause and Status, and the fetch of the vector entry from flash.
constexpr Cycles kInterruptEntry = 5;
}  // namespace cost

// The cycles one instruction costs (its word as fetched, little-endian order resolved).
Cycles cycles_of(std::uint32_t instruction);

// The cost of every run of instructions in a memory: cycles(from, to) sums the instructions at
// word offsets [from, to) in constant time.
class CostTable {
 public:
  CostTable() = default;
  explicit CostTable(const std::vector<std::uint32_t>& words);
  Cycles cycles(std::size_t from_word, std::size_t to_word) const {
    return prefix_[to_word] - prefix_[from_word];
  }
  std::size_t words() const { return prefix_.empty() ? 0 : prefix_.size() - 1; }

 private:
  std::vector<Cycles> prefix_;
};

}  // namespace kestrel::board::emulator
