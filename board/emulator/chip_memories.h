// The chip's memories as host buffers the emulated core executes from and loads and stores to
// directly (Unicorn maps them by pointer): program flash and boot flash as the image programs
// them (erased bytes read 0xFF), RAM cleared.
//
// Unicorn maps memory in 4 KB pages, so the boot flash's page is 4 KB while the chip's boot
// flash is 3 KB: the emulator keeps its own code (the interrupt entry, interrupt_entry.h) in
// the last kilobyte, which no image can program (elf_image.h refuses it).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "board/emulator/chip_memory.h"
#include "board/emulator/elf_image.h"
#include "board/emulator/unicorn_engine.h"

namespace kestrel::board::emulator {

class ChipMemories {
 public:
  static constexpr std::uint32_t kPage = 0x1000;
  // Physical address and size of the emulator's own part of the boot flash page.
  static constexpr std::uint32_t kPrivateBase = kBootFlash.base + kBootFlash.size;
  static constexpr std::uint32_t kPrivateSize = kPage - kBootFlash.size;

  // Whether the core executing at `address` runs the emulator's own code (KSEG1).
  static constexpr bool is_private_code(std::uint32_t address) {
    return address >= (0xA0000000u | kPrivateBase) && address - (0xA0000000u | kPrivateBase) < kPrivateSize;
  }

  explicit ChipMemories(const ElfImage& image);

  // Where map_into maps its spacer for a moment: a range with no memory of the chip.
  static constexpr std::uint32_t kSpacerBase = 0x10000000u;
  static constexpr std::uint32_t kSpacerSize = 0x00800000u;

  // Maps the three memories at their physical addresses.
  void map_into(UnicornEngine& engine);

  // The host byte behind physical `pa`, in a chip memory or the private area; nullptr elsewhere.
  std::uint8_t* byte(std::uint32_t pa);
  std::optional<std::uint32_t> word(std::uint32_t pa) const;
  void set_word(std::uint32_t pa, std::uint32_t value);

  // Words of a memory from its base, for the cost tables.
  std::vector<std::uint32_t> words_of(const MemoryRegion& region) const;

 private:
  std::vector<std::uint8_t>* buffer_of(std::uint32_t pa, std::uint32_t& offset);
  const std::vector<std::uint8_t>* buffer_of(std::uint32_t pa, std::uint32_t& offset) const;

  std::vector<std::uint8_t> program_flash_;
  std::vector<std::uint8_t> boot_flash_;  // one page: the chip's 3 KB and the private area
  std::vector<std::uint8_t> ram_;
};

}  // namespace kestrel::board::emulator
