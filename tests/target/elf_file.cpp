#include "elf_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrel::test {

ElfFile::ElfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (bytes_.size() < 52 || bytes_[0] != 0x7F || bytes_[1] != 'E' || bytes_[2] != 'L' ||
      bytes_[3] != 'F') {
    throw std::runtime_error(path + " is not an ELF file");
  }
  if (bytes_[4] != 1 || bytes_[5] != 1) throw std::runtime_error(path + " is not 32-bit little-endian ELF");
  type_ = u16(16);
  machine_ = u16(18);
  entry_ = u32(24);
  const uint32_t phoff = u32(28);
  const uint32_t shoff = u32(32);
  flags_ = u32(36);
  const uint16_t phentsize = u16(42);
  const uint16_t phnum = u16(44);
  const uint16_t shentsize = u16(46);
  const uint16_t shnum = u16(48);
  const uint16_t shstrndx = u16(50);

  for (uint16_t i = 0; i < phnum; ++i) {
    const size_t at = phoff + static_cast<size_t>(i) * phentsize;
    segments_.push_back({u32(at), u32(at + 8), u32(at + 12), u32(at + 16), u32(at + 20)});
  }
  std::vector<uint32_t> name_index;
  for (uint16_t i = 0; i < shnum; ++i) {
    const size_t at = shoff + static_cast<size_t>(i) * shentsize;
    ElfSection s;
    name_index.push_back(u32(at));
    s.type = u32(at + 4);
    s.flags = u32(at + 8);
    s.address = u32(at + 12);
    s.offset = u32(at + 16);
    s.size = u32(at + 20);
    s.link = u32(at + 24);
    s.info = u32(at + 28);
    sections_.push_back(s);
  }
  if (shstrndx < sections_.size()) {
    for (size_t i = 0; i < sections_.size(); ++i) {
      sections_[i].name = string_at(sections_[shstrndx].offset, name_index[i]);
    }
  }
  for (const ElfSection& s : sections_) {
    if (s.type != kShtSymtab) continue;
    const uint32_t strings = sections_.at(s.link).offset;
    for (uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
      ElfSymbol sym;
      sym.name = string_at(strings, u32(at));
      sym.value = u32(at + 4);
      sym.size = u32(at + 8);
      sym.type = bytes_.at(at + 12) & 0xF;
      sym.binding = bytes_.at(at + 12) >> 4;
      sym.section = u16(at + 14);
      symbols_.push_back(sym);
    }
  }
}

uint16_t ElfFile::u16(size_t at) const {
  if (at + 2 > bytes_.size()) throw std::runtime_error("ELF file truncated");
  return static_cast<uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
}

uint32_t ElfFile::u32(size_t at) const {
  if (at + 4 > bytes_.size()) throw std::runtime_error("ELF file truncated");
  return static_cast<uint32_t>(bytes_[at]) | (static_cast<uint32_t>(bytes_[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes_[at + 2]) << 16) | (static_cast<uint32_t>(bytes_[at + 3]) << 24);
}

std::string ElfFile::string_at(uint32_t table_offset, uint32_t index) const {
  std::string s;
  for (size_t at = static_cast<size_t>(table_offset) + index; at < bytes_.size() && bytes_[at] != 0; ++at) {
    s.push_back(static_cast<char>(bytes_[at]));
  }
  return s;
}

const ElfSection* ElfFile::section(const std::string& name) const {
  for (const ElfSection& s : sections_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::optional<ElfSymbol> ElfFile::symbol(const std::string& name) const {
  for (const ElfSymbol& s : symbols_) {
    if (s.name == name && s.type != kSttSection && s.type != kSttFile) return s;
  }
  return std::nullopt;
}

std::vector<ElfRelocation> ElfFile::relocations(const std::string& section_name) const {
  std::vector<ElfRelocation> result;
  for (const ElfSection& rel : sections_) {
    if (rel.type != kShtRel || rel.info >= sections_.size() || sections_[rel.info].name != section_name) continue;
    const ElfSection& symtab = sections_.at(rel.link);
    const uint32_t strings = sections_.at(symtab.link).offset;
    for (uint32_t at = rel.offset; at + 8 <= rel.offset + rel.size; at += 8) {
      const uint32_t info = u32(at + 4);
      const uint32_t symbol_at = symtab.offset + (info >> 8) * 16;
      result.push_back({u32(at), info & 0xFF, string_at(strings, u32(symbol_at))});
    }
  }
  return result;
}

std::optional<uint32_t> ElfFile::word_at(uint32_t address) const {
  for (const ElfSection& s : sections_) {
    if (!(s.flags & kShfAlloc) || s.type == kShtNobits) continue;
    if (address >= s.address && address - s.address + 4 <= s.size) return u32(s.offset + (address - s.address));
  }
  return std::nullopt;
}

std::vector<uint32_t> ElfFile::words(const ElfSection& section) const {
  std::vector<uint32_t> result;
  if (section.type == kShtNobits) return result;
  for (uint32_t i = 0; i + 4 <= section.size; i += 4) result.push_back(u32(section.offset + i));
  return result;
}

}  // namespace kestrel::test
