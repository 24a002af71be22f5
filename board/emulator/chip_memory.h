// The PIC32MX250F128B's memories as the emulated core sees them: physical regions, and the
// fixed mapping of the kernel segments onto them.
//
//   program flash  physical 0x1D000000  128 KB   KSEG0 0x9D000000, KSEG1 0xBD000000
//   boot flash     physical 0x1FC00000    3 KB   KSEG0 0x9FC00000, KSEG1 0xBFC00000
//   RAM            physical 0x00000000   32 KB   KSEG0 0x80000000, KSEG1 0xA0000000
//   registers      physical 0x1F800000    1 MB   KSEG1 0xBF800000 (the bus's register space)
//
// KSEG0 (0x80000000..0x9FFFFFFF) and KSEG1 (0xA0000000..0xBFFFFFFF) both drop the top three
// address bits. The core runs in kernel mode throughout (the start-up never leaves it), so
// these are the only segments an image uses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrel::board::emulator {

struct MemoryRegion {
  std::string_view name;
  std::uint32_t base;  // physical
  std::uint32_t size;
  bool writable;       // by the core's stores (flash is written only by its programmer)
  bool contains(std::uint32_t pa, std::uint32_t length = 1) const {
    return pa >= base && length <= size && pa - base <= size - length;
  }
};

constexpr MemoryRegion kProgramFlash{"program flash", 0x1D000000u, 128u * 1024u, false};
constexpr MemoryRegion kBootFlash{"boot flash", 0x1FC00000u, 3u * 1024u, false};
constexpr MemoryRegion kRam{"RAM", 0x00000000u, 32u * 1024u, true};
constexpr std::array<MemoryRegion, 3> kMemories{kProgramFlash, kBootFlash, kRam};

constexpr std::uint32_t kRegisterBase = 0x1F800000u;
constexpr std::uint32_t kRegisterSize = 0x00100000u;
// Whether a physical address lies in the register window.
constexpr bool in_register_window(std::uint32_t pa) { return pa - kRegisterBase < kRegisterSize; }

// The physical address of a kernel-segment address; nothing for the mapped segments.
constexpr std::optional<std::uint32_t> physical_of(std::uint32_t virtual_address) {
  if (virtual_address >= 0x80000000u && virtual_address < 0xC0000000u) {
    return virtual_address & 0x1FFFFFFFu;
  }
  return std::nullopt;
}

// The memory holding `length` bytes at physical `pa`, if one holds them all.
constexpr const MemoryRegion* memory_at(std::uint32_t pa, std::uint32_t length = 1) {
  for (const MemoryRegion& region : kMemories) {
    if (region.contains(pa, length)) return &region;
  }
  return nullptr;
}

}  // namespace kestrel::board::emulator
