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
//      nop                                  nop    (or lui rx, imm)
//
// rs, the target, and rb, the register's address, are neither rt nor rd, so they stay as they
// are. A poll's delay slot may load a constant into a register other than rb (the ADC driver's
// wait on DONE does, for the result's address): every turn writes it with the same value. QEMU
// ends a block after a read of Count, so the first loop runs as two blocks, the mfc0 and the
// rest (or as one, should a later QEMU not split it).
//
// When the core enters the loop's first block through a taken branch (from the loop itself, or
// from the block before it that ran the loop's first turn as its tail: QEMU's block for the
// function's first instructions runs on into the loop), every turn costs the same cycles, a
// taken branch included, and what a turn reads decides whether the loop goes on: Count, one
// turn later each time; or the register, whose value changes only with an access or a device
// event and whose read has no side effect (a steady register of the description:
// Bus::steady_read). The turns that would go on and that end before the next device event
// change nothing but the clock, rt, rd and the delay slot's register, which the next turn writes
// again before anything reads them (it reads rb, and rt and rd only after writing them). The
// emulator moves the clock over those turns and counts their instructions, blocks and register
// reads as executed, so the run and its report are exactly those of executing them; the first
// turn that can see the event runs for real.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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
    // poll: the instruction before the loop is lui rb, imm, so a block that runs on into the
    // loop from it or from before it leaves rb = imm << 16 (base_after).
    bool base_loaded_before = false;
    std::uint32_t base_loaded = 0;
  };

  explicit BusyWaits(const ElfImage& image);

  // rb's value when the block just executed, from `begin` up to `end`, started at or before the
  // lui that loads rb (Loop::base_loaded_before) and ran the poll `loop`'s first turn as its
  // tail: that block, straight-line code, executed the lui and then the turn, which writes
  // neither rb nor anything but rt, rd and the delay slot's register. Otherwise nullopt: rb is
  // to be read from the core.
  static std::optional<std::uint32_t> base_after(const Loop& loop, std::uint32_t begin, std::uint32_t end) {
    if (!loop.base_loaded_before || end != loop.address + kLoopBytes || begin > loop.address - 4) return std::nullopt;
    return loop.base_loaded;
  }

  // The loop whose first block is the block at `address` of `size` bytes (the whole loop, or its
  // first instruction where QEMU ends a block after it), when entered through a taken branch
  // (`straight` false); nullptr otherwise.
  const Loop* in_loop(std::uint32_t address, std::uint32_t size, bool straight) const {
    if (straight || (size != kLoopBytes && size != 4)) return nullptr;
    for (const Loop& loop : loops_) {
      if (loop.address == address) return &loop;
    }
    return nullptr;
  }
  // The loops by their place in the list: at(index_of(loop)) is loop.
  const Loop& at(std::size_t index) const { return loops_[index]; }
  std::size_t index_of(const Loop& loop) const { return static_cast<std::size_t>(&loop - loops_.data()); }

 private:
  std::vector<Loop> loops_;
};

}  // namespace kestrel::board::emulator
