#include "board/emulator/chip_memories.h"

#include <algorithm>

namespace kestrel::board::emulator {

ChipMemories::ChipMemories(const ElfImage& image)
    : program_flash_(kProgramFlash.size, 0xFF), boot_flash_(kPage, 0xFF), ram_(kRam.size, 0x00) {
  for (const ElfSegment& segment : image.segments()) {
    std::uint32_t offset = 0;
    auto* buffer = buffer_of(segment.physical_address, offset);
    // ElfImage has checked that the bytes lie in one memory.
    if (buffer == nullptr || segment.bytes.empty()) continue;
    std::copy(segment.bytes.begin(), segment.bytes.end(), buffer->begin() + offset);
  }
}

void ChipMemories::map_into(UnicornEngine& engine) {
  UnicornEngine::check(uc_mem_map_ptr(engine.get(), kProgramFlash.base, program_flash_.size(),
                                      UC_PROT_READ | UC_PROT_EXEC, program_flash_.data()),
                       "mapping program flash");
  UnicornEngine::check(uc_mem_map_ptr(engine.get(), kBootFlash.base, boot_flash_.size(),
                                      UC_PROT_READ | UC_PROT_EXEC, boot_flash_.data()),
                       "mapping boot flash");
  // QEMU checks every store to RAM for translated code to invalidate; it finds none quickest when
  // no page near RAM's own (within the same 4 MB of its internal RAM offsets) ever held code.
  // A spacer mapped between the flashes and RAM, and unmapped again, puts RAM's offsets there.
  UnicornEngine::check(uc_mem_map(engine.get(), kSpacerBase, kSpacerSize, UC_PROT_NONE), "mapping the spacer");
  // RAM holds data only: the chip executes from RAM only where the bus matrix's partition
  // registers (BMXDKPBA, BMXDUDBA, BMXDUPBA) make a program partition, and no image sets them. So
  // no translated code can lie in RAM, and its stores stay off QEMU's slow path (unicorn_engine.h).
  UnicornEngine::check(uc_mem_map_ptr(engine.get(), kRam.base, ram_.size(), UC_PROT_READ | UC_PROT_WRITE, ram_.data()),
                       "mapping RAM");
  engine.set_code_free(kRam.base, ram_.size());
  UnicornEngine::check(uc_mem_unmap(engine.get(), kSpacerBase, kSpacerSize), "unmapping the spacer");
}

std::vector<std::uint8_t>* ChipMemories::buffer_of(std::uint32_t pa, std::uint32_t& offset) {
  const auto* self = this;
  return const_cast<std::vector<std::uint8_t>*>(self->buffer_of(pa, offset));
}

const std::vector<std::uint8_t>* ChipMemories::buffer_of(std::uint32_t pa, std::uint32_t& offset) const {
  if (kProgramFlash.contains(pa)) {
    offset = pa - kProgramFlash.base;
    return &program_flash_;
  }
  if (pa >= kBootFlash.base && pa - kBootFlash.base < kPage) {
    offset = pa - kBootFlash.base;
    return &boot_flash_;
  }
  if (kRam.contains(pa)) {
    offset = pa - kRam.base;
    return &ram_;
  }
  return nullptr;
}

std::uint8_t* ChipMemories::byte(std::uint32_t pa) {
  std::uint32_t offset = 0;
  auto* buffer = buffer_of(pa, offset);
  return buffer != nullptr ? buffer->data() + offset : nullptr;
}

std::optional<std::uint32_t> ChipMemories::word(std::uint32_t pa) const {
  std::uint32_t offset = 0;
  const auto* buffer = buffer_of(pa, offset);
  if (buffer == nullptr || (pa & 3u) != 0) return std::nullopt;
  const std::uint8_t* b = buffer->data() + offset;
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void ChipMemories::set_word(std::uint32_t pa, std::uint32_t value) {
  std::uint8_t* b = byte(pa);
  if (b == nullptr || (pa & 3u) != 0) return;
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint32_t> ChipMemories::words_of(const MemoryRegion& region) const {
  const std::uint32_t size = region.base == kBootFlash.base ? kPage : region.size;
  std::vector<std::uint32_t> words(size / 4);
  for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = *word(region.base + 4 * i);
  return words;
}

}  // namespace kestrel::board::emulator
