#include "board/emulator/busy_waits.h"

namespace kestrel::board::emulator {
namespace {

constexpr std::uint32_t kCount = 9;

std::uint32_t field(std::uint32_t word, int shift) { return (word >> shift) & 31u; }

// bne rd, $zero, L or beq rd, $zero, L: three words back from its delay slot.
bool branches_back(std::uint32_t word, std::uint32_t rd, std::uint32_t opcode) {
  return word == (opcode << 26 | rd << 21 | 0xFFFDu);
}

}  // namespace

BusyWaits::BusyWaits(const ElfImage& image) {
  for (const ElfSegment& segment : image.segments()) {
    if (!segment.executable) continue;
    const auto word = [&segment](std::size_t at) { return segment.word(at); };
    for (std::size_t at = 0; at + kLoopBytes <= segment.bytes.size(); at += 4) {
      const std::uint32_t read = word(at), test = word(at + 4), branch = word(at + 8), slot = word(at + 12);
      // The delay slot: a nop, or for a poll a lui (a constant, written every turn).
      const bool slot_nop = slot == 0;
      const bool slot_lui = slot >> 21 == (0x0Fu << 5);
      if (!slot_nop && !slot_lui) continue;
      Loop loop;
      loop.address = segment.virtual_address + static_cast<std::uint32_t>(at);
      const std::uint32_t rt = field(read, 16);
      const std::uint32_t rd = field(test, test >> 26 == 0 ? 11 : 16);
      if (rt == 0 || rd == 0) continue;
      if (read >> 21 == 0x200u && field(read, 11) == kCount && (read & 0x7FFu) == 0) {
        // mfc0 rt, Count; sltu rd, rt, rs; bnez rd, L
        if (!slot_nop || test >> 26 != 0 || (test & 0x7FFu) != 0x2Bu || field(test, 21) != rt) continue;
        const std::uint32_t rs = field(test, 16);
        if (!branches_back(branch, rd, 5) || rs == rt || rs == rd) continue;
        loop.count = true;
        loop.target = static_cast<int>(rs);
      } else if (read >> 26 == 0x23u) {
        // lw rt, offset(rb); andi rd, rt, mask; bnez or beqz rd, L
        const std::uint32_t rb = field(read, 21);
        if (test >> 26 != 0x0Cu || field(test, 21) != rt || rb == rt || rb == rd) continue;
        if (slot_lui && field(slot, 16) == rb) continue;
        loop.while_set = branches_back(branch, rd, 5);
        if (!loop.while_set && !branches_back(branch, rd, 4)) continue;
        loop.base = static_cast<int>(rb);
        loop.offset = static_cast<std::int16_t>(read & 0xFFFFu);
        loop.mask = test & 0xFFFFu;
        const std::uint32_t before = at >= 4 ? word(at - 4) : 0;
        if (before >> 16 == (0x0Fu << 10 | rb)) {  // lui rb, imm (rs zero)
          loop.base_loaded_before = true;
          loop.base_loaded = before << 16;
        }
      } else {
        continue;
      }
      loops_.push_back(loop);
    }
  }
}

}  // namespace kestrel::board::emulator
