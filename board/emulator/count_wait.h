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
// The image's code is scanned once for this loop. QEMU ends a block after a read of Count, so
// the loop runs as two blocks, the mfc0 and the rest (or as one, should a later QEMU not split
// it). When the core enters the loop's first block from the loop itself, every turn costs the
// same cycles and reads Count one turn later; the turns whose read still sees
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

  // Whether the block at `address` of `size` bytes, entered after the block at `previous`, is
  // the start of such a loop entered from the loop itself.
  bool in_loop(std::uint32_t address, std::uint32_t size, std::uint32_t previous) const {
    if (!(size == kLoopBytes && previous == address) && !(size == 4 && previous == address + 4)) return false;
    for (const Loop& loop : loops_) {
      if (loop.address == address) return true;
    }
    return false;
  }
  // The register holding the loop's target (its sltu's rs).
  int target_register(std::uint32_t address) const;

  // How many turns, the first starting at `now`, can be moved over: each costs `period` and
  // reads Count `read_at` cycles after its start, which must still lie below `target`, and the
  // last must end before `next_event`. `count` is Count at `now`; it counts at half the system
  // clock.
  static std::uint64_t turns_before(Cycles now, std::uint32_t count, std::uint32_t target, Cycles next_event,
                                    Cycles period, Cycles read_at);

 private:
  struct Loop {
    std::uint32_t address;
    int target;
  };
  std::vector<Loop> loops_;
};

}  // namespace kestrel::board::emulator
