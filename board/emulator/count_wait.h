// Busy waits on the core timer, moved over instead of executed turn by turn.
//
// The display drivers' delay_ms and delay_us clear Count and then spin in a loop of four
// instructions until it reaches a target:
//
//   L: mfc0  rt, Count
//      sltu  rd, rt, rs        rs holds the target; rd and rt are not rs
//      bnez  rd, L
//      nop
//
// The image's code is scanned once for this block. When the core enters it from itself, every
// turn costs the same cycles and reads Count one turn later; the turns whose read still sees
// Count below the target, and that end before the next device event, change nothing but the
// clock, rt and rd, which the next turn writes again before anything reads them. The emulator
// moves the clock over those turns and counts their instructions and blocks as executed, so the
// run and its report are exactly those of executing them.
#pragma once

#include <cstdint>
#include <vector>

#include "board/core/scheduler.h"
#include "board/emulator/elf_image.h"

namespace kestrel::board::emulator {

class CountWaits {
 public:
  static constexpr std::uint32_t kLoopBytes = 16;

  explicit CountWaits(const ElfImage& image);

  // Whether the block at `address` of `size` bytes is such a loop.
  bool loops_at(std::uint32_t address, std::uint32_t size) const {
    if (size != kLoopBytes) return false;
    for (const Loop& loop : loops_) {
      if (loop.address == address) return true;
    }
    return false;
  }
  // The register holding the loop's target (its sltu's rs).
  int target_register(std::uint32_t address) const;

  // How many turns, the first charged at `now`, can be moved over: each costs `period` and
  // reads Count at its end, which must still lie below `target`, and the last must end before
  // `next_event`. `count` is Count at `now`; it counts at half the system clock.
  static std::uint64_t turns_before(Cycles now, std::uint32_t count, std::uint32_t target, Cycles next_event,
                                    Cycles period);

 private:
  struct Loop {
    std::uint32_t address;
    int target;
  };
  std::vector<Loop> loops_;
};

}  // namespace kestrel::board::emulator
