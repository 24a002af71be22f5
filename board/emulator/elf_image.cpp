#include "board/emulator/elf_image.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "board/emulator/chip_memory.h"

namespace kestrel::board::emulator {
namespace {

constexpr std::uint16_t kEtExec = 2;
constexpr std::uint16_t kEtRel = 1;
constexpr std::uint16_t kEtDyn = 3;
constexpr std::uint16_t kEmMips = 8;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPfX = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint8_t kSttFunc = 2;
constexpr std::uint32_t kShfAlloc = 2;
constexpr std::uint32_t kEfMipsArch = 0xF0000000u;
constexpr std::uint32_t kEfMipsArch32 = 0x50000000u;
constexpr std::uint32_t kEfMipsArch32R2 = 0x70000000u;
constexpr std::uint32_t kEfMipsMicroMips = 0x02000000u;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case 3: return "x86";
    case 8: return "MIPS";
    case 20: return "PowerPC";
    case 40: return "ARM";
    case 62: return "x86-64";
    case 183: return "AArch64";
    case 243: return "RISC-V";
    default: return "machine " + std::to_string(machine);
  }
}

std::string memories_text() {
  std::string text;
  for (const MemoryRegion& m : kMemories) {
    if (!text.empty()) text += ", ";
    text += std::string(m.name) + " " + hex(m.base) + ".." + hex(m.base + m.size - 1);
  }
  return text;
}

// Little-endian fields of the file, each checked against its end.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> file, const std::string& name) : file_(file), name_(name) {}
  std::uint32_t u32(std::size_t at) const {
    need(at, 4);
    return static_cast<std::uint32_t>(file_[at]) | static_cast<std::uint32_t>(file_[at + 1]) << 8 |
           static_cast<std::uint32_t>(file_[at + 2]) << 16 | static_cast<std::uint32_t>(file_[at + 3]) << 24;
  }
  std::uint16_t u16(std::size_t at) const {
    need(at, 2);
    return static_cast<std::uint16_t>(file_[at] | file_[at + 1] << 8);
  }
  void need(std::size_t at, std::size_t length) const {
    if (at > file_.size() || length > file_.size() - at) {
      throw ElfError(name_ + ": truncated ELF file (" + std::to_string(length) + " bytes at offset " +
                     std::to_string(at) + " lie past its end)");
    }
  }
  std::string string(std::size_t at) const {
    std::string text;
    while (at < file_.size() && file_[at] != 0 && text.size() < 256) text += static_cast<char>(file_[at++]);
    return text;
  }
  std::span<const std::uint8_t> bytes(std::size_t at, std::size_t length) const {
    need(at, length);
    return file_.subspan(at, length);
  }

 private:
  std::span<const std::uint8_t> file_;
  const std::string& name_;
};

// Where a segment goes: its bytes programmed at the physical address, and its memory (the bytes
// and the zeros after them) where the core reaches it.
struct SegmentLayout {
  std::uint32_t virtual_address;
  std::uint32_t physical_address;
  std::uint32_t file_size;
  std::uint32_t memory_size;  // at least file_size
};

struct Range {
  std::uint32_t begin;
  std::uint32_t size;
  std::size_t segment;
};

// The first two ranges that share a byte, if any.
std::optional<std::pair<Range, Range>> overlap(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const Range& a = ranges[i - 1];
    if (ranges[i].begin - a.begin < a.size) return std::make_pair(a, ranges[i]);
  }
  return std::nullopt;
}

constexpr std::uint32_t kShtNote = 7;
constexpr std::uint32_t kNoteImageName = 1;
constexpr const char* kImageNoteSection = ".note.kestrel.image";

// The image's name from the file's .note.kestrel.image section, if it has one.
std::optional<std::string> image_note(const Reader& r, const std::string& name) {
  const std::uint32_t shoff = r.u32(32);
  const std::uint16_t shentsize = r.u16(46);
  const std::uint16_t shnum = r.u16(48);
  const std::uint16_t shstrndx = r.u16(50);
  if (shnum == 0 || shentsize < 40 || shstrndx >= shnum) return std::nullopt;
  const std::size_t strtab = r.u32(shoff + static_cast<std::size_t>(shstrndx) * shentsize + 16);
  for (std::uint16_t i = 1; i < shnum; ++i) {
    const std::size_t at = shoff + static_cast<std::size_t>(i) * shentsize;
    if (r.u32(at + 4) != kShtNote || r.string(strtab + r.u32(at)) != kImageNoteSection) continue;
    return ElfImage::image_name_in_note(r.bytes(r.u32(at + 16), r.u32(at + 20)), name);
  }
  return std::nullopt;
}

// Every segment's bytes lie in a memory of the chip, its zero-filled rest in RAM, and no two
// segments share a byte, neither where they are programmed nor where the core reaches them.
void check_layouts(const std::string& name, const std::vector<SegmentLayout>& layouts) {
  std::vector<Range> programmed;
  std::vector<Range> reached;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    const SegmentLayout& s = layouts[i];
    const std::uint32_t size = s.file_size;
    const std::string which = "segment " + std::to_string(i + 1);
    // The programmed bytes, at their load (physical) addresses.
    if (size != 0 && memory_at(s.physical_address, size) == nullptr) {
      throw ElfError(name + ": " + which + " (" + std::to_string(size) + " bytes to program at physical " +
                     hex(s.physical_address) + ") lies outside the chip's memories (" + memories_text() + ")");
    }
    // Zero-filled memory past them (.bss, the stack), where the core reaches it.
    if (s.memory_size > size) {
      const auto pa = physical_of(s.virtual_address + size);
      const MemoryRegion* memory = pa ? memory_at(*pa, s.memory_size - size) : nullptr;
      if (memory == nullptr || !memory->writable) {
        throw ElfError(name + ": " + which + " (" + std::to_string(s.memory_size - size) +
                       " bytes of zero-filled memory at " + hex(s.virtual_address + size) + ") lies outside the chip's RAM (" +
                       hex(kRam.base) + ".." + hex(kRam.base + kRam.size - 1) + ")");
      }
    }
    if (size != 0) programmed.push_back(Range{s.physical_address, size, i});
    if (const auto pa = physical_of(s.virtual_address); pa && memory_at(*pa, s.memory_size) != nullptr) {
      reached.push_back(Range{*pa, s.memory_size, i});
    }
  }
  for (const auto& [ranges, where] : {std::make_pair(&programmed, "programmed"), std::make_pair(&reached, "in memory")}) {
    if (const auto both = overlap(*ranges)) {
      throw ElfError(name + ": segments " + std::to_string(std::min(both->first.segment, both->second.segment) + 1) +
                     " and " + std::to_string(std::max(both->first.segment, both->second.segment) + 1) +
                     " overlap " + where + " at physical " + hex(both->second.begin));
    }
  }
}

}  // namespace

std::optional<std::string> ElfImage::image_name_in_note(std::span<const std::uint8_t> note, const std::string& file) {
  const Reader r(note, file);
  const auto malformed = [&](const std::string& what) {
    return ElfError(file + ": its " + kImageNoteSection + " section is malformed (" + what + ")");
  };
  const auto padded = [](std::size_t size) { return (size + 3) & ~std::size_t{3}; };
  std::size_t at = 0;
  while (at < note.size()) {
    if (note.size() - at < 12) throw malformed("a note header cut short");
    const std::size_t owner_size = r.u32(at);
    const std::size_t text_size = r.u32(at + 4);
    const std::uint32_t type = r.u32(at + 8);
    const std::size_t text_at = at + 12 + padded(owner_size);
    if (owner_size > note.size() || text_size > note.size() || text_at + padded(text_size) > note.size()) {
      throw malformed("a note runs past the section's end");
    }
    const std::string owner = r.string(at + 12);
    if (owner.size() + 1 == owner_size && owner == "Kestrel" && type == kNoteImageName) {
      const std::string text = r.string(text_at);
      if (text.empty() || text.size() + 1 != text_size) throw malformed("the image's name is not one NUL-terminated string");
      return text;
    }
    at = text_at + padded(text_size);
  }
  return std::nullopt;
}

ElfImage ElfImage::read(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw ElfError(path + ": is a folder, not an ELF file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ElfError(path + ": cannot read the file");
  std::vector<std::uint8_t> file;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    file.insert(file.end(), buffer, buffer + in.gcount());
    if (file.size() > kMaxFileBytes) {
      throw ElfError(path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes (" +
                     std::to_string(kMaxFileBytes / (kProgramFlash.size + kBootFlash.size)) +
                     " times the chip's flash); not an image for this chip");
    }
  }
  if (in.bad()) throw ElfError(path + ": cannot read the file");
  return parse(file, path);
}

ElfImage ElfImage::parse(std::span<const std::uint8_t> file, const std::string& name) {
  const Reader r(file, name);
  if (file.size() < 16 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
    throw ElfError(name + ": not an ELF file");
  }
  if (file[5] != 1) {
    throw ElfError(name + ": a big-endian ELF file; the PIC32MX250F128B is little-endian");
  }
  // The machine lies at the same place in 32-bit and 64-bit files.
  const std::uint16_t machine = r.u16(18);
  if (machine != kEmMips) {
    throw ElfError(name + ": an ELF file for " + machine_name(machine) +
                   ", not MIPS; the chip's images come from the chip build (cmake/mipsel-toolchain.cmake)");
  }
  if (file[4] != 1) {
    throw ElfError(name + ": a 64-bit ELF file; the PIC32MX250F128B runs 32-bit MIPS images");
  }
  const std::uint16_t type = r.u16(16);
  if (type == kEtRel) {
    throw ElfError(name + ": a relocatable object, not a linked image; link it into an image first");
  }
  if (type != kEtExec) {
    throw ElfError(name + (type == kEtDyn ? ": a position-independent or shared object" : ": an ELF file of type " +
                                                                                           std::to_string(type)) +
                   ", not a linked executable image");
  }
  const std::uint32_t flags = r.u32(36);
  const std::uint32_t arch = flags & kEfMipsArch;
  if ((arch != kEfMipsArch32 && arch != kEfMipsArch32R2) || (flags & kEfMipsMicroMips) != 0) {
    throw ElfError(name + ": built for another MIPS architecture (e_flags " + hex(flags) +
                   "); the M4K core runs MIPS32 release 2 code");
  }

  ElfImage image;
  image.name_ = name;
  image.entry_ = r.u32(24);

  const std::uint32_t phoff = r.u32(28);
  const std::uint16_t phentsize = r.u16(42);
  const std::uint16_t phnum = r.u16(44);
  if (phnum == 0) throw ElfError(name + ": has no program headers, so nothing to load");
  if (phentsize < 32) throw ElfError(name + ": program headers of " + std::to_string(phentsize) + " bytes");
  if (phnum > kMaxProgramHeaders) {
    throw ElfError(name + ": " + std::to_string(phnum) + " program headers; an image for this chip has a few (at most " +
                   std::to_string(kMaxProgramHeaders) + ")");
  }
  r.need(phoff, static_cast<std::size_t>(phnum) * phentsize);
  // Every header is checked before any byte is copied: the segments lie in the file and in the
  // chip's memories, and none overlaps another.
  struct Header {
    std::size_t offset;
    SegmentLayout layout;
    bool executable;
  };
  std::vector<Header> headers;
  std::vector<SegmentLayout> layouts;
  for (std::uint16_t i = 0; i < phnum; ++i) {
    const std::size_t at = phoff + static_cast<std::size_t>(i) * phentsize;
    if (r.u32(at) != kPtLoad) continue;
    const std::uint32_t offset = r.u32(at + 4);
    const std::uint32_t filesz = r.u32(at + 16);
    const std::uint32_t memsz = r.u32(at + 20);
    if (memsz == 0) continue;
    const SegmentLayout layout{r.u32(at + 8), r.u32(at + 12), filesz, memsz < filesz ? filesz : memsz};
    r.need(offset, filesz);
    headers.push_back(Header{offset, layout, (r.u32(at + 24) & kPfX) != 0});
    layouts.push_back(layout);
  }
  check_layouts(name, layouts);
  for (const Header& header : headers) {
    ElfSegment segment;
    segment.virtual_address = header.layout.virtual_address;
    segment.physical_address = header.layout.physical_address;
    segment.memory_size = header.layout.memory_size;
    segment.executable = header.executable;
    const auto bytes = r.bytes(header.offset, header.layout.file_size);
    segment.bytes.assign(bytes.begin(), bytes.end());
    image.segments_.push_back(std::move(segment));
  }

  // Every allocated section must lie in a memory at the address the core reaches it through.
  const std::uint32_t shoff = r.u32(32);
  const std::uint16_t shentsize = r.u16(46);
  const std::uint16_t shnum = r.u16(48);
  const std::uint16_t shstrndx = r.u16(50);
  if (shnum != 0 && shentsize >= 40) {
    const std::size_t strtab = shstrndx < shnum ? r.u32(shoff + static_cast<std::size_t>(shstrndx) * shentsize + 16) : 0;
    for (std::uint16_t i = 1; i < shnum; ++i) {
      const std::size_t at = shoff + static_cast<std::size_t>(i) * shentsize;
      const std::uint32_t sh_flags = r.u32(at + 8);
      const std::uint32_t addr = r.u32(at + 12);
      const std::uint32_t size = r.u32(at + 20);
      if ((sh_flags & kShfAlloc) == 0 || size == 0) continue;
      const std::string section = strtab != 0 ? r.string(strtab + r.u32(at)) : "#" + std::to_string(i);
      const auto pa = physical_of(addr);
      const MemoryRegion* memory = pa ? memory_at(*pa, size) : nullptr;
      if (memory == nullptr) {
        throw ElfError(name + ": section " + section + " (" + std::to_string(size) + " bytes at " + hex(addr) +
                       ") lies outside the chip's memories (" + memories_text() + ", reached through KSEG0 or KSEG1)");
      }
      if (r.u32(at + 4) == kShtNobits && !memory->writable) {
        throw ElfError(name + ": section " + section + " (" + std::to_string(size) + " bytes at " + hex(addr) +
                       ") is uninitialised data in " + std::string(memory->name));
      }
    }
  }
  // The functions, for messages and for finding main.
  if (shnum != 0 && shentsize >= 40) {
    for (std::uint16_t i = 1; i < shnum; ++i) {
      const std::size_t at = shoff + static_cast<std::size_t>(i) * shentsize;
      if (r.u32(at + 4) != kShtSymtab) continue;
      const std::uint32_t offset = r.u32(at + 16);
      const std::uint32_t size = r.u32(at + 20);
      const std::uint32_t link = r.u32(at + 24);
      if (link >= shnum) continue;
      const std::size_t names = r.u32(shoff + static_cast<std::size_t>(link) * shentsize + 16);
      for (std::uint32_t entry = 16; entry + 16 <= size; entry += 16) {
        const std::size_t symbol = static_cast<std::size_t>(offset) + entry;
        if ((r.bytes(symbol + 12, 1)[0] & 0xFu) != kSttFunc) continue;
        ElfFunction function{r.string(names + r.u32(symbol)), r.u32(symbol + 4), r.u32(symbol + 8)};
        if (!function.name.empty()) image.functions_.push_back(std::move(function));
      }
    }
    std::sort(image.functions_.begin(), image.functions_.end(),
              [](const ElfFunction& a, const ElfFunction& b) { return a.address < b.address; });
  }
  image.image_name_ = image_note(r, name);
  image.check();
  return image;
}

ElfImage ElfImage::from_segments(std::string name, std::uint32_t entry, std::vector<ElfSegment> segments,
                                 std::vector<ElfFunction> functions) {
  ElfImage image;
  image.name_ = std::move(name);
  image.entry_ = entry;
  image.segments_ = std::move(segments);
  image.functions_ = std::move(functions);
  std::sort(image.functions_.begin(), image.functions_.end(),
            [](const ElfFunction& a, const ElfFunction& b) { return a.address < b.address; });
  for (auto& segment : image.segments_) {
    if (segment.memory_size < segment.bytes.size()) segment.memory_size = static_cast<std::uint32_t>(segment.bytes.size());
  }
  image.check();
  return image;
}

void ElfImage::check() const {
  if (segments_.empty()) throw ElfError(name_ + ": loads nothing (no loadable segment)");
  std::vector<SegmentLayout> layouts;
  for (const ElfSegment& s : segments_) {
    layouts.push_back(SegmentLayout{s.virtual_address, s.physical_address,
                                    static_cast<std::uint32_t>(s.bytes.size()), s.memory_size});
  }
  check_layouts(name_, layouts);
  if (entry_ == 0) throw ElfError(name_ + ": has no entry point");
  for (const ElfSegment& s : segments_) {
    if (s.executable && entry_ >= s.virtual_address && entry_ - s.virtual_address < s.bytes.size() &&
        physical_of(entry_).has_value()) {
      return;
    }
  }
  throw ElfError(name_ + ": its entry point " + hex(entry_) + " is not in the image's code");
}

const ElfFunction* ElfImage::function(const std::string& name) const {
  for (const ElfFunction& f : functions_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string ElfImage::describe(std::uint32_t address) const {
  std::string text = hex(address);
  for (const ElfFunction& f : functions_) {
    if (address >= f.address && address - f.address < std::max<std::uint32_t>(f.size, 1)) {
      char offset[16];
      std::snprintf(offset, sizeof offset, "+0x%X", address - f.address);
      return text + " (" + f.name + (address == f.address ? "" : offset) + ")";
    }
  }
  return text;
}

std::optional<std::uint32_t> ElfImage::word_at(std::uint32_t pa) const {
  for (const ElfSegment& s : segments_) {
    if (pa >= s.physical_address && s.bytes.size() >= 4 && pa - s.physical_address <= s.bytes.size() - 4) {
      return s.word(pa - s.physical_address);
    }
  }
  return std::nullopt;
}

std::optional<std::array<std::uint32_t, 4>> ElfImage::config_words() const {
  constexpr std::uint32_t kDevcfg3 = 0x1FC00BF0u;
  std::array<std::uint32_t, 4> words{};
  for (int i = 0; i < 4; ++i) {
    // DEVCFG0 is the last word of boot flash, DEVCFG3 the first of the four.
    const auto word = word_at(kDevcfg3 + 4u * static_cast<std::uint32_t>(3 - i));
    if (!word) return std::nullopt;
    words[static_cast<std::size_t>(i)] = *word;
  }
  return words;
}

}  // namespace kestrel::board::emulator
