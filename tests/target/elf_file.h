// A small reader of 32-bit little-endian ELF files, for the static checks of the chip's images
// and of taskerel.o: sections, symbols, relocations, segments and the bytes at an address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

struct ElfSection {
  std::string name;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint32_t address = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
};

struct ElfSymbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0;     // STT_*
  uint8_t binding = 0;  // STB_*
  uint16_t section = 0;  // section index; 0 undefined, 0xFFF1 absolute
};

struct ElfSegment {
  uint32_t type = 0;
  uint32_t virtual_address = 0;
  uint32_t physical_address = 0;
  uint32_t file_size = 0;
  uint32_t memory_size = 0;
};

struct ElfRelocation {
  uint32_t offset = 0;
  uint32_t type = 0;
  std::string symbol;
};

// ELF constants used by the checks.
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShtRel = 9;
constexpr uint32_t kShfAlloc = 0x2;
constexpr uint32_t kShfExecinstr = 0x4;
constexpr uint32_t kPtLoad = 1;
constexpr uint8_t kSttFunc = 2;
constexpr uint8_t kSttSection = 3;
constexpr uint8_t kSttFile = 4;
constexpr uint8_t kStbLocal = 0;
constexpr uint8_t kStbGlobal = 1;
constexpr uint16_t kShnUndef = 0;
constexpr uint16_t kShnAbs = 0xFFF1;
constexpr uint16_t kEtRel = 1;
constexpr uint16_t kEtExec = 2;
constexpr uint16_t kEmMips = 8;

class ElfFile {
 public:
  // Throws std::runtime_error naming the file when it cannot be read or is not 32-bit LE ELF.
  explicit ElfFile(const std::string& path);

  uint16_t type() const { return type_; }
  uint16_t machine() const { return machine_; }
  uint32_t entry() const { return entry_; }
  uint32_t flags() const { return flags_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }

  const ElfSection* section(const std::string& name) const;
  std::optional<ElfSymbol> symbol(const std::string& name) const;
  // Relocations that apply to the named section (from its .rel section).
  std::vector<ElfRelocation> relocations(const std::string& section_name) const;
  // The word at a virtual address inside a loaded section with contents; nullopt elsewhere.
  std::optional<uint32_t> word_at(uint32_t address) const;
  // A section's bytes as little-endian words.
  std::vector<uint32_t> words(const ElfSection& section) const;

 private:
  std::vector<uint8_t> bytes_;
  uint16_t type_ = 0;
  uint16_t machine_ = 0;
  uint32_t entry_ = 0;
  uint32_t flags_ = 0;
  std::vector<ElfSection> sections_;
  std::vector<ElfSymbol> symbols_;
  std::vector<ElfSegment> segments_;

  uint16_t u16(size_t at) const;
  uint32_t u32(size_t at) const;
  std::string string_at(uint32_t table_offset, uint32_t index) const;
};

}  // namespace kestrel::test
