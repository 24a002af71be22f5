// The ELF reader: what it takes from a chip image, and every kind of bad file it refuses, with
// the message naming what is wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/emulator/elf_image.h"

namespace {

using kestrel::board::emulator::ElfError;
using kestrel::board::emulator::ElfImage;

// A small ELF file written field by field, valid unless a test changes something.
struct Segment {
  std::uint32_t vaddr, paddr, filesz, memsz, flags;
};
struct Section {
  std::string name;
  std::uint32_t type, flags, addr, size;
};
struct ElfLayout {
  std::uint8_t cls = 1, data = 1;
  std::uint16_t type = 2, machine = 8;
  std::uint32_t flags = 0x70001001, entry = 0x9D000000;
  std::vector<Segment> segments = {{0x9D000000, 0x1D000000, 16, 16, 5}};
  std::vector<Section> sections = {{".text", 1, 6, 0x9D000000, 16}};
  std::size_t truncate_to = 0;  // cut the file there
  std::function<void(std::vector<std::uint8_t>&)> patch;  // changes the finished file
};

void put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  f[at] = static_cast<std::uint8_t>(v);
  f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> make_elf(const ElfLayout& s) {
  const std::size_t phoff = 52;
  const std::size_t data = phoff + 32 * s.segments.size();
  std::size_t bytes = 0;
  for (const auto& seg : s.segments) bytes += seg.filesz;
  std::string names(1, '\0');
  std::vector<std::uint32_t> name_at;
  for (const auto& sec : s.sections) {
    name_at.push_back(static_cast<std::uint32_t>(names.size()));
    names += sec.name + '\0';
  }
  const std::uint32_t shstrtab_name = static_cast<std::uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  const std::size_t strings = data + bytes;
  const std::size_t shoff = (strings + names.size() + 3) & ~std::size_t{3};
  const std::size_t shnum = s.sections.size() + 2;
  std::vector<std::uint8_t> f(shoff + 40 * shnum, 0);
  f[0] = 0x7F;
  f[1] = 'E';
  f[2] = 'L';
  f[3] = 'F';
  f[4] = s.cls;
  f[5] = s.data;
  f[6] = 1;
  put16(f, 16, s.type);
  put16(f, 18, s.machine);
  put32(f, 20, 1);
  put32(f, 24, s.entry);
  put32(f, 28, static_cast<std::uint32_t>(phoff));
  put32(f, 32, static_cast<std::uint32_t>(shoff));
  put32(f, 36, s.flags);
  put16(f, 40, 52);
  put16(f, 42, 32);
  put16(f, 44, static_cast<std::uint32_t>(s.segments.size()));
  put16(f, 46, 40);
  put16(f, 48, static_cast<std::uint32_t>(shnum));
  put16(f, 50, static_cast<std::uint32_t>(shnum - 1));
  std::size_t offset = data;
  for (std::size_t i = 0; i < s.segments.size(); ++i) {
    const auto& seg = s.segments[i];
    const std::size_t at = phoff + 32 * i;
    put32(f, at, 1);
    put32(f, at + 4, static_cast<std::uint32_t>(offset));
    put32(f, at + 8, seg.vaddr);
    put32(f, at + 12, seg.paddr);
    put32(f, at + 16, seg.filesz);
    put32(f, at + 20, seg.memsz);
    put32(f, at + 24, seg.flags);
    offset += seg.filesz;
  }
  std::copy(names.begin(), names.end(), f.begin() + static_cast<std::ptrdiff_t>(strings));
  for (std::size_t i = 0; i < s.sections.size(); ++i) {
    const auto& sec = s.sections[i];
    const std::size_t at = shoff + 40 * (i + 1);
    put32(f, at, name_at[i]);
    put32(f, at + 4, sec.type);
    put32(f, at + 8, sec.flags);
    put32(f, at + 12, sec.addr);
    put32(f, at + 20, sec.size);
  }
  const std::size_t at = shoff + 40 * (shnum - 1);
  put32(f, at, shstrtab_name);
  put32(f, at + 4, 3);
  put32(f, at + 16, static_cast<std::uint32_t>(strings));
  put32(f, at + 20, static_cast<std::uint32_t>(names.size()));
  if (s.truncate_to != 0) f.resize(s.truncate_to);
  if (s.patch) s.patch(f);
  return f;
}

std::string refusal(const std::vector<std::uint8_t>& file) {
  try {
    ElfImage::parse(file, "bad.elf");
  } catch (const ElfError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(ElfImage, TakesTheSegmentsAtTheirPhysicalAddressesAndTheEntry) {
  ElfLayout layout;
  layout.segments.push_back({0x80000000, 0x1D000010, 8, 64, 6});  // .data loaded in flash, then .bss
  layout.sections.push_back({".data", 1, 3, 0x80000000, 8});
  layout.sections.push_back({".bss", 8, 3, 0x80000008, 56});
  auto file = make_elf(layout);
  put32(file, 52 + 64, 0x11223344);  // the first word of the code
  const ElfImage image = ElfImage::parse(file, "good.elf");
  EXPECT_EQ(image.entry(), 0x9D000000u);
  ASSERT_EQ(image.segments().size(), 2u);
  EXPECT_TRUE(image.segments()[0].executable);
  EXPECT_EQ(image.segments()[1].memory_size, 64u);
  EXPECT_EQ(image.word_at(0x1D000000), std::optional<std::uint32_t>(0x11223344));
  EXPECT_EQ(image.word_at(0x1D000100), std::nullopt);
  EXPECT_EQ(image.config_words(), std::nullopt) << "nothing programmed at the end of boot flash";
}

struct BadCase {
  const char* name;
  std::function<void(ElfLayout&)> change;
  const char* message;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadElf : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadElf, IsRefusedWithAMessageNamingTheFault) {
  ElfLayout layout;
  GetParam().change(layout);
  const std::string message = refusal(make_elf(layout));
  EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
  EXPECT_EQ(message.rfind("bad.elf: ", 0), 0u) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadElf,
    ::testing::Values(
        BadCase{"SixtyFourBit", [](ElfLayout& s) { s.cls = 2; }, "a 64-bit ELF file"},
        BadCase{"BigEndian", [](ElfLayout& s) { s.data = 2; }, "big-endian"},
        BadCase{"X86", [](ElfLayout& s) { s.machine = 62; }, "an ELF file for x86-64, not MIPS"},
        BadCase{"Arm", [](ElfLayout& s) { s.machine = 40; }, "for ARM, not MIPS"},
        BadCase{"Relocatable", [](ElfLayout& s) { s.type = 1; }, "a relocatable object, not a linked image"},
        BadCase{"Shared", [](ElfLayout& s) { s.type = 3; }, "not a linked executable image"},
        BadCase{"Mips64", [](ElfLayout& s) { s.flags = 0x60000000; }, "another MIPS architecture"},
        BadCase{"MicroMips", [](ElfLayout& s) { s.flags = 0x72000000; }, "another MIPS architecture"},
        BadCase{"NoEntry", [](ElfLayout& s) { s.entry = 0; }, "has no entry point"},
        BadCase{"EntryOutsideTheCode", [](ElfLayout& s) { s.entry = 0x9D000100; },
                "its entry point 0x9D000100 is not in the image's code"},
        BadCase{"NothingToLoad", [](ElfLayout& s) { s.segments.clear(); }, "no program headers"},
        BadCase{"SegmentPastTheEndOfFlash",
                [](ElfLayout& s) {
                  s.segments[0] = {0x9D01FFF8, 0x1D01FFF8, 16, 16, 5};
                  s.entry = 0x9D01FFF8;
                  s.sections.clear();
                },
                "16 bytes to program at physical 0x1D01FFF8) lies outside the chip's memories"},
        BadCase{"SegmentBetweenTheMemories",
                [](ElfLayout& s) {
                  s.segments[0] = {0x9E000000, 0x1E000000, 16, 16, 5};
                  s.entry = 0x9E000000;
                  s.sections.clear();
                },
                "lies outside the chip's memories (program flash 0x1D000000..0x1D01FFFF"},
        BadCase{"BootFlashPastItsThreeKilobytes",
                [](ElfLayout& s) {
                  s.segments.push_back({0xBFC00C00, 0x1FC00C00, 4, 4, 4});
                  s.sections.clear();
                },
                "at physical 0x1FC00C00) lies outside the chip's memories"},
        BadCase{"ZeroFilledMemoryInFlash",
                [](ElfLayout& s) {
                  s.segments.push_back({0x9D000100, 0x1D000100, 0, 64, 6});
                  s.sections.clear();
                },
                "bytes of zero-filled memory at 0x9D000100) lies outside the chip's RAM"},
        BadCase{"SectionOutsideTheMemories",
                [](ElfLayout& s) { s.sections.push_back({".far", 1, 2, 0x9D020000, 16}); },
                "section .far (16 bytes at 0x9D020000) lies outside the chip's memories"},
        BadCase{"SectionAtAMappedAddress",
                [](ElfLayout& s) { s.sections.push_back({".user", 1, 2, 0x00001000, 16}); },
                "section .user (16 bytes at 0x00001000) lies outside the chip's memories"},
        BadCase{"Truncated",
                [](ElfLayout& s) { s.truncate_to = 60; },
                "truncated ELF file"},
        // Crafted headers are refused before any segment is copied.
        BadCase{"TooManyProgramHeaders",
                [](ElfLayout& s) { s.patch = [](std::vector<std::uint8_t>& f) { put16(f, 44, 65535); }; },
                "65535 program headers"},
        BadCase{"ProgramHeadersPastTheEnd",
                [](ElfLayout& s) { s.patch = [](std::vector<std::uint8_t>& f) { put16(f, 44, 60); }; },
                "truncated ELF file"},
        BadCase{"SegmentPastTheEndOfTheFile",
                [](ElfLayout& s) {
                  s.patch = [](std::vector<std::uint8_t>& f) { put32(f, 52 + 16, 0x7FFFFFFF); };
                },
                "truncated ELF file (2147483647 bytes"},
        BadCase{"SegmentsOverlapInFlash",
                [](ElfLayout& s) {
                  s.segments.push_back({0x9D000008, 0x1D000008, 16, 16, 5});
                  s.sections.clear();
                },
                "segments 1 and 2 overlap programmed at physical 0x1D000008"},
        BadCase{"SegmentsOverlapInRam",
                [](ElfLayout& s) {
                  s.segments.push_back({0x80000000, 0x1D000010, 8, 64, 6});
                  s.segments.push_back({0xA0000020, 0xA0000020, 0, 64, 6});
                  s.sections.clear();
                },
                "segments 2 and 3 overlap in memory at physical 0x00000020"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ElfImage, RefusesAFolderAndAFileBeyondTheCap) {
  for (const char* path : {"/tmp", "/dev/zero"}) {
    try {
      ElfImage::read(path);
      ADD_FAILURE() << "read " << path;
    } catch (const ElfError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(path) == "/tmp" ? "is a folder" : "larger than"),
                std::string::npos)
          << e.what();
    }
  }
}

TEST(ElfImage, RefusesAFileThatIsNotElfAndOneThatCannotBeRead) {
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n',
                                          0,   0,   0,   0,   0};
  EXPECT_EQ(refusal(text), "bad.elf: not an ELF file");
  try {
    ElfImage::read("/nonexistent/ventaro.elf");
    FAIL() << "read a file that does not exist";
  } catch (const ElfError& e) {
    EXPECT_STREQ(e.what(), "/nonexistent/ventaro.elf: cannot read the file");
  }
}

// The image's name in a .note.kestrel.image section: found among other notes, absent, or the
// section refused as malformed.
struct NoteCase {
  const char* name;
  std::vector<std::uint8_t> note;
  std::optional<std::string> image;  // when the note is accepted
  const char* message;               // when it is refused
};
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint8_t> note_bytes(std::uint32_t owner_size, std::uint32_t text_size, std::uint32_t type,
                                     const std::string& owner, const std::string& text) {
  std::vector<std::uint8_t> bytes(12, 0);
  put32(bytes, 0, owner_size);
  put32(bytes, 4, text_size);
  put32(bytes, 8, type);
  for (const std::string& field : {owner, text}) {
    bytes.insert(bytes.end(), field.begin(), field.end());
    bytes.push_back(0);
    while (bytes.size() % 4 != 0) bytes.push_back(0);
  }
  return bytes;
}
std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ImageNote : public ::testing::TestWithParam<NoteCase> {};

TEST_P(ImageNote, GivesTheImagesNameOrRefusesTheSection) {
  const NoteCase& c = GetParam();
  try {
    EXPECT_EQ(ElfImage::image_name_in_note(c.note, "x.elf"), c.image);
    EXPECT_EQ(c.message, nullptr) << "accepted";
  } catch (const ElfError& e) {
    ASSERT_NE(c.message, nullptr) << e.what();
    EXPECT_EQ(std::string(e.what()), std::string("x.elf: its .note.kestrel.image section is malformed (") + c.message + ")");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageNote,
    ::testing::Values(
        NoteCase{"TheImagesName", note_bytes(8, 8, 1, "Kestrel", "ventaro"), "ventaro", nullptr},
        NoteCase{"AfterAnotherOwnersNote", joined(note_bytes(4, 3, 1, "GNU", "ab"), note_bytes(8, 8, 1, "Kestrel", "hopwick")),
                 "hopwick", nullptr},
        NoteCase{"AnotherTypeIsNotTheName", note_bytes(8, 8, 2, "Kestrel", "ventaro"), std::nullopt, nullptr},
        NoteCase{"Empty", {}, std::nullopt, nullptr},
        NoteCase{"HeaderCutShort", {8, 0, 0, 0, 8, 0}, std::nullopt, "a note header cut short"},
        NoteCase{"NamePastTheEnd", note_bytes(8, 64, 1, "Kestrel", "ventaro"), std::nullopt,
                 "a note runs past the section's end"},
        NoteCase{"NameOfTheWrongLength", note_bytes(8, 4, 1, "Kestrel", "ventaro"), std::nullopt,
                 "the image's name is not one NUL-terminated string"},
        NoteCase{"EmptyName", note_bytes(8, 1, 1, "Kestrel", ""), std::nullopt,
                 "the image's name is not one NUL-terminated string"}),
    [](const auto& info) { return std::string(info.param.name); });

// The chip build's own files: its images pass, its object module is refused.
const std::string kChipImages = KESTREL_CHIP_IMAGES;

TEST(ChipImages, AreAcceptedWithTheirEntryConfigurationWordsAndFunctions) {
  for (const char* name : {"blink", "ventaro", "hopwick", "corvale"}) {
    const std::string path = kChipImages + "/" + name + ".elf";
    ASSERT_TRUE(std::filesystem::exists(path)) << "no " << path << " (./kestrel target builds it)";
    const ElfImage image = ElfImage::read(path);
    EXPECT_EQ(image.entry(), 0xBFC00000u) << name << ": the reset vector";
    ASSERT_TRUE(image.config_words().has_value()) << name;
    EXPECT_EQ((*image.config_words())[0] & 0x3u, 0x3u) << name << ": DEVCFG0's debugger bits as erased";
    const auto* main = image.function("main");
    ASSERT_NE(main, nullptr) << name;
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%08X (main+0x8)", main->address + 8);
    EXPECT_EQ(image.describe(main->address + 8), expected);
    EXPECT_EQ(image.image_name(), std::optional<std::string>(name)) << "its .note.kestrel.image";
  }
}

TEST(ChipImages, TheObjectModuleIsRefusedAsRelocatable) {
  const std::string path = kChipImages + "/taskerel.o";
  ASSERT_TRUE(std::filesystem::exists(path)) << "no " << path << " (./kestrel target builds it)";
  try {
    ElfImage::read(path);
    FAIL() << "accepted an object module";
  } catch (const ElfError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": a relocatable object, not a linked image; link it into an image first");
  }
}

}  // namespace
