// Fuzz target: the ELF reader, on arbitrary files.
//
// Input: the file's bytes. run.sh seeds it with the chip build's images and runs it under a
// malloc limit, so that a header that makes the reader allocate far more than the file holds is
// a finding.
//
// Checked, beside what AddressSanitizer and UndefinedBehaviorSanitizer check on every access:
// reading either gives an image or throws ElfError (the runner's bad input). An accepted image
// is consistent: its segments lie in the chip's memories, and its configuration words and
// functions can be asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "board/emulator/chip_memory.h"
#include "board/emulator/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrel::board::emulator;
  try {
    const ElfImage image = ElfImage::parse(std::span<const std::uint8_t>(data, size), "fuzz.elf");
    for (const ElfSegment& segment : image.segments()) {
      if (!segment.bytes.empty() &&
          memory_at(segment.physical_address, static_cast<std::uint32_t>(segment.bytes.size())) == nullptr) {
        std::abort();
      }
    }
    (void)image.config_words();
    (void)image.describe(image.entry());
  } catch (const ElfError&) {
  }
  return 0;
}
