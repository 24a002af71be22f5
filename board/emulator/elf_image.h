// A chip image read from its ELF file and checked before anything runs: a 32-bit little-endian
// MIPS32 executable whose entry point lies in its code and whose every loaded byte lies in the
// chip's memories (chip_memory.h).
//
// The file's note .note.kestrel.image, if it has one, names the image it was built for.
//
// A file that fails a check is refused with an ElfError whose message names the file and what is
// wrong with it: a folder or a file beyond kMaxFileBytes, not an ELF file, the wrong class, byte
// order or machine, a relocatable object, no entry point, more than kMaxProgramHeaders program
// headers, a segment past the end of the file, a section or segment outside program flash,
// boot flash and RAM, or two segments that overlap. Every program header is checked before
// any segment's bytes are copied.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::board::emulator {

class ElfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The little-endian word of the four bytes at `p`.
inline std::uint32_t little_endian_word(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct ElfSegment {
  std::uint32_t virtual_address = 0;   // where the core reaches it (KSEG0 or KSEG1)
  std::uint32_t physical_address = 0;  // where its bytes are programmed
  std::vector<std::uint8_t> bytes;     // the file's bytes
  std::uint32_t memory_size = 0;       // at least bytes.size(); the rest is zeros (.bss)
  bool executable = false;
  // The word at byte `at` of `bytes` (at + 4 <= bytes.size()).
  std::uint32_t word(std::size_t at) const { return little_endian_word(bytes.data() + at); }
};

struct ElfFunction {
  std::string name;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

class ElfImage {
 public:
  // The largest file read: a few times the chip's flash leaves room for symbols and debug
  // information, and keeps a wrong file (a disk image, /dev/zero) from filling memory.
  static constexpr std::size_t kMaxFileBytes = 8 * (128 + 3) * 1024;
  // An image has a handful of program headers; more is a damaged or crafted file.
  static constexpr std::size_t kMaxProgramHeaders = 64;

  // Reads and checks the file; throws ElfError.
  static ElfImage read(const std::string& path);
  // Checks an image held in memory; `name` stands for the file in messages.
  static ElfImage parse(std::span<const std::uint8_t> file, const std::string& name);

  const std::string& name() const { return name_; }
  std::uint32_t entry() const { return entry_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }

  // The 32-bit word the image programs at physical `pa`, if it programs all four bytes.
  std::optional<std::uint32_t> word_at(std::uint32_t pa) const;
  // DEVCFG0..DEVCFG3 from the last 16 bytes of boot flash, if the image programs them.
  std::optional<std::array<std::uint32_t, 4>> config_words() const;
  // The name of the image the file was built for, from its note section .note.kestrel.image
  // (target/startup/image_note.S); nothing when the file has no such note.
  const std::optional<std::string>& image_name() const { return image_name_; }
  // The image's name in the bytes of a .note.kestrel.image section: the note of owner
  // "Kestrel" and type 1. Throws ElfError, naming `file`, when the section is malformed.
  static std::optional<std::string> image_name_in_note(std::span<const std::uint8_t> note, const std::string& file);

  // The image's functions from its symbol table (none when it is stripped), by address.
  const std::vector<ElfFunction>& functions() const { return functions_; }
  const ElfFunction* function(const std::string& name) const;
  // "0x9D000F9C (Timer5Handler+0x10)", or the bare address outside every known function.
  std::string describe(std::uint32_t address) const;

  // An image built in memory (tests): segments as given, checked like a file's.
  static ElfImage from_segments(std::string name, std::uint32_t entry,
                                std::vector<ElfSegment> segments, std::vector<ElfFunction> functions = {});

 private:
  void check() const;

  std::string name_;
  std::uint32_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfFunction> functions_;
  std::optional<std::string> image_name_;
};

}  // namespace kestrel::board::emulator
