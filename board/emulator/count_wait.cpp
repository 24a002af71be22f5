#include "board/emulator/count_wait.h"

#include <algorithm>

namespace kestrel::board::emulator {
namespace {

constexpr std::uint32_t kCount = 9;

std::uint32_t field(std::uint32_t word, int shift) { return (word >> shift) & 31u; }

}  // namespace

CountWaits::CountWaits(const ElfImage& image) {
  for (const ElfSegment& segment : image.segments()) {
    if (!segment.executable) continue;
    const auto& b = segment.bytes;
    auto word = [&](std::size_t at) {
      return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
             static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
    };
    for (std::size_t at = 0; at + kLoopBytes <= b.size(); at += 4) {
      const std::uint32_t read = word(at), compare = word(at + 4), branch = word(at + 8), slot = word(at + 12);
      // mfc0 rt, Count (select 0), rt not $zero
      if (read >> 21 != 0x200u || field(read, 11) != kCount || (read & 0x7FFu) != 0) continue;
      const std::uint32_t rt = field(read, 16);
      // sltu rd, rt, rs
      if (compare >> 26 != 0 || (compare & 0x7FFu) != 0x2Bu || field(compare, 21) != rt) continue;
      const std::uint32_t rs = field(compare, 16), rd = field(compare, 11);
      // bne rd, $zero, L (three words back from its delay slot), then nop
      if (branch != (0x14000000u | rd << 21 | 0xFFFDu) || slot != 0) continue;
      if (rt == 0 || rd == 0 || rs == rt || rs == rd) continue;
      loops_.push_back({segment.virtual_address + static_cast<std::uint32_t>(at), static_cast<int>(rs)});
    }
  }
}

int CountWaits::target_register(std::uint32_t address) const {
  const auto it = std::find_if(loops_.begin(), loops_.end(), [&](const Loop& l) { return l.address == address; });
  return it == loops_.end() ? 0 : it->target;
}

std::uint64_t CountWaits::turns_before(Cycles now, std::uint32_t count, std::uint32_t target, Cycles next_event,
                                       Cycles period, Cycles read_at) {
  if (count >= target || period == 0 || next_event <= now) return 0;
  // Count at cycle t is count + t / 2 - now / 2: below the target while t / 2 < limit, that is
  // while t < 2 limit.
  const std::uint64_t limit = static_cast<std::uint64_t>(target - count) + now / 2;
  // Turns 0 .. n - 1 are moved over. The last reads Count at now + (n - 1) period + read_at,
  // which must lie below 2 limit; it ends at now + n period, which must lie below the next event.
  const std::uint64_t first_read = now + read_at;
  if (first_read >= 2 * limit) return 0;
  const std::uint64_t by_count = (2 * limit - 1 - first_read) / period + 1;
  const std::uint64_t by_event = (next_event - 1 - now) / period;
  return std::min(by_count, by_event);
}

}  // namespace kestrel::board::emulator
