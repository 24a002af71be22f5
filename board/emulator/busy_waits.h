// Busy waits of the image, moved over instead of executed turn by turn.
//
// Two loops of four instructions are recognised in the image's code, scanned once:
//
//   a wait on the core timer             a poll of a register
//   (delay_ms and delay_us)              (the SPI driver's waits on SPI1STAT)
//
//   L: mfc0  rt, Count                   L: lw    rt, offset(rb)
//      sltu  rd, rt, rs                     andi  rd, rt, mask
//      bnez  rd, L                          bnez  rd, L    (or beqz)
//      nop                                  nop
//
// rs, the target, and rb, the register's address, are neither rt nor rd, so they stay as they
// are. QEMU ends a block after a read of Count, so the first loop runs as two blocks, the mfc0
// and the rest (or as one, should a later QEMU not split it).
//
// When the core enters the loop's first block from the loop itself, every turn costs the same
// cycles, and what a turn reads decides whether the loop goes on: Count, one turn later each
// time; or the register, whose value changes only with an access or a device event and whose
// read has no side effect (a steady register of the description: Bus::steady_read). The turns
// that would go on and that end before the next device event change nothing but the clock, rt
// and rd, which the next turn writes again before anything reads them. The emulator moves the
// clock over those turns and counts their instructions, blocks and register reads as executed,
// so the run and its report are exactly those of executing them; the first turn that can see
// the event runs for real.
#pragma once

#include <cstdint>
#include <vector>

#include "board/core/cpu.h"
#include "board/core/scheduler.h"
#include "board/emulator/elf_image.h"

namespace kestrel::board::emulator {

class BusyWaits {
 public:
  static constexpr std::uint32_t kLoopBytes = 16;

  struct Loop {
    std::uint32_t address = 0;
    bool count = false;        // a wait on the core timer; otherwise a poll of a register
    int target = 0;            // count: the register with the target (sltu's rs)
    int base = 0;              // poll: lw's base register and offset
    std::int32_t offset = 0;
    std::uint32_t mask = 0;    // poll: andi's mask
    bool while_set = false;    // poll: bnez (goes on while a masked bit is set) or beqz
  };

  explicit BusyWaits(const ElfImage& image);

  // The loop whose first block is the block at `address` of `size` bytes, when entered from the
  // loop itself (after the block at `previous`); nullptr otherwise.
  const Loop* in_loop(std::uint32_t address, std::uint32_t size, std::uint32_t previous) const {
    const bool whole = size == kLoopBytes && previous == address;
    const bool split = size == 4 && previous == address + 4;
    if (!whole && !split) return nullptr;
    for (const Loop& loop : loops_) {
      if (loop.address == address) return &loop;
    }
    return nullptr;
  }

  // The arithmetic of moving over turns is the native board's too (board/core/cpu.h).
  static std::uint64_t count_turns(Cycles now, std::uint32_t count, std::uint32_t target, Cycles next_event,
                                   Cycles period, Cycles read_at) {
    return Cpu::core_timer_turns(now, count, target, next_event, period, read_at);
  }
  static std::uint64_t turns_before(Cycles now, Cycles next_event, Cycles period) {
    return Cpu::turns_before(now, next_event, period);
  }

 private:
  std::vector<Loop> loops_;
};

}  // namespace kestrel::board::emulator
