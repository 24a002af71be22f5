// Static checks of the chip build's outputs: every image's configuration words, vector entries,
// symbols, instructions, memory placement and stack, and the object module taskerel.o. They
// read the ELF files the chip build left in KESTREL_CHIP_BUILD_DIR/images and fail, saying so,
// when the chip build (or one image of it) is not there.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "elf_file.h"
#include "mips_code.h"

using kestrel::test::CallGraph;
using kestrel::test::ElfFile;

namespace {

const std::string kChipBuild = KESTREL_CHIP_BUILD_DIR;

constexpr uint32_t kBranchToSelf = 0x1000FFFFu;  // beq $0, $0, -1: the filler of unused vectors
constexpr uint32_t kNop = 0;
constexpr uint32_t kMfc0K0Cause = 0x401A6800u;  // first instruction of an EIC handler's prologue
constexpr uint32_t kEret = 0x42000018u;

struct Region {
  const char* name;
  uint32_t start;
  uint32_t size;
  bool contains(uint32_t address, uint32_t length) const {
    return address >= start && length <= size && address - start <= size - length;
  }
};
// The chip's memories as the core addresses them, and as device programmers (and the Intel HEX
// files) address them.
constexpr Region kVirtual[] = {
    {"program flash (KSEG0)", 0x9D000000u, 128 * 1024},
    {"boot flash (KSEG1)", 0xBFC00000u, 3 * 1024},
    {"RAM (KSEG0)", 0x80000000u, 32 * 1024},
};
constexpr Region kPhysicalFlash[] = {
    {"program flash", 0x1D000000u, 128 * 1024},
    {"boot flash", 0x1FC00000u, 3 * 1024},
};

struct ImageCase {
  const char* name;
  std::array<uint32_t, 4> devcfg;       // DEVCFG0, DEVCFG1, DEVCFG2, DEVCFG3
  std::map<uint32_t, std::string> handlers;  // vector -> the handler it reaches
};

const ImageCase kImages[] = {
    {"blink", {0x7FFFFFFBu, 0xFF7FCFD9u, 0xFFF9FFD9u, 0xFFFFFFFFu}, {{20, "Timer5Handler"}}},
    {"ventaro", {0x7FFFFFFBu, 0xFF7FCFD9u, 0xFFF9FFD9u, 0xFFFFFFFFu}, {{5, "IC1Int"}, {20, "Timer5Handler"}}},
    {"hopwick", {0x7FFFFFFBu, 0xFF7FCFD9u, 0xFFF9FFD9u, 0xFFFFFFFFu}, {{8, "T2Int"}, {20, "Timer5Handler"}}},
    // corvale runs the secondary oscillator for its real-time clock: FSOSCEN on in DEVCFG1.
    {"corvale", {0x7FFFFFFBu, 0xFF7FCFF9u, 0xFFF9FFD9u, 0xFFFFFFFFu}, {{20, "Timer5Handler"}, {25, "RTCCInt"}}},
};

void PrintTo(const ImageCase& image, std::ostream* os) { *os << image.name; }

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

uint32_t absolute_symbol(const ElfFile& elf, const std::string& name) {
  const auto s = elf.symbol(name);
  if (!s) throw std::runtime_error("no symbol " + name);
  return s->value;
}

class ChipImage : public testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_directory(kChipBuild + "/images"))
        << "no chip build in " << kChipBuild << " (./kestrel target builds it)";
    const std::string path = kChipBuild + "/images/" + GetParam().name + ".elf";
    ASSERT_TRUE(std::filesystem::exists(path)) << "no image " << path << " in the chip build";
    elf_.emplace(path);
  }
  const ElfFile& elf() const { return *elf_; }

 private:
  std::optional<ElfFile> elf_;
};

TEST_P(ChipImage, StartsAtTheResetVectorWithItsConfigurationWordsInBootFlash) {
  EXPECT_EQ(elf().entry(), 0xBFC00000u);
  EXPECT_EQ(absolute_symbol(elf(), "_reset"), 0xBFC00000u);
  // DEVCFG3 at 0xBFC00BF0 up to DEVCFG0 at 0xBFC00BFC.
  const auto& expected = GetParam().devcfg;
  for (int word = 0; word < 4; ++word) {
    const uint32_t address = 0xBFC00BFCu - 4u * static_cast<uint32_t>(word);
    const auto value = elf().word_at(address);
    ASSERT_TRUE(value.has_value()) << "nothing at " << hex(address);
    EXPECT_EQ(hex(*value), hex(expected[static_cast<size_t>(word)])) << "DEVCFG" << word << " at " << hex(address);
  }
  // They load at the physical addresses a programmer writes.
  bool loaded = false;
  for (const auto& segment : elf().segments()) {
    if (segment.type == kestrel::test::kPtLoad && segment.virtual_address == 0xBFC00BF0u) {
      EXPECT_EQ(hex(segment.physical_address), hex(0x1FC00BF0u));
      EXPECT_EQ(segment.file_size, 16u);
      loaded = true;
    }
  }
  EXPECT_TRUE(loaded) << "no loadable segment holds the configuration words";
}

TEST_P(ChipImage, VectorEntriesJumpToTheirHandlersAndNoOtherVectorHasOne) {
  const uint32_t ebase = absolute_symbol(elf(), "_kestrel_ebase");
  const uint32_t spacing = absolute_symbol(elf(), "_kestrel_vector_spacing");
  const uint32_t count = absolute_symbol(elf(), "_kestrel_vector_count");
  EXPECT_EQ(ebase % 4096, 0u) << "EBASE " << hex(ebase);
  EXPECT_EQ(spacing, 32u);
  EXPECT_EQ(count, 44u);
  EXPECT_EQ(elf().word_at(ebase + 0x180), kBranchToSelf) << "general exception vector";

  const auto& handlers = GetParam().handlers;
  for (uint32_t vector = 0; vector < count; ++vector) {
    const uint32_t slot = ebase + 0x200 + vector * spacing;
    const auto first = elf().word_at(slot);
    const auto second = elf().word_at(slot + 4);
    ASSERT_TRUE(first && second) << "vector " << vector << " at " << hex(slot) << " is not in the image";
    const auto bound = handlers.find(vector);
    if (bound == handlers.end()) {
      EXPECT_EQ(hex(*first), hex(kBranchToSelf)) << "vector " << vector << " has an entry but no handler is bound to it";
      continue;
    }
    const auto handler = elf().symbol(bound->second);
    ASSERT_TRUE(handler.has_value()) << bound->second << " is not in the image";
    const auto target = kestrel::test::jump_target(*first, slot);
    ASSERT_TRUE(target.has_value()) << "vector " << vector << " at " << hex(slot) << " holds " << hex(*first)
                                    << ", not a jump";
    EXPECT_EQ(hex(*target), hex(handler->value)) << "vector " << vector << " should reach " << bound->second;
    EXPECT_EQ(*second, kNop) << "the jump's delay slot";
    // The handler saves and restores its context for the external interrupt controller's mode:
    // it starts by reading Cause (for the requested level) and returns with eret.
    EXPECT_EQ(hex(elf().word_at(handler->value).value_or(0)), hex(kMfc0K0Cause)) << bound->second;
    bool returns = false;
    for (uint32_t a = handler->value; a < handler->value + handler->size; a += 4) {
      returns = returns || elf().word_at(a) == kEret;
    }
    EXPECT_TRUE(returns) << bound->second << " has no eret";
  }
}

TEST_P(ChipImage, LeavesNoSymbolUndefined) {
  std::vector<std::string> undefined;
  for (size_t i = 1; i < elf().symbols().size(); ++i) {
    const auto& s = elf().symbols()[i];
    if (s.section == kestrel::test::kShnUndef && !s.name.empty()) undefined.push_back(s.name);
  }
  EXPECT_TRUE(undefined.empty()) << undefined.size() << " undefined, first " << undefined.front();
}

TEST_P(ChipImage, HasNoFloatingPointUnitInstruction) {
  size_t checked = 0;
  for (const auto& section : elf().sections()) {
    if (!(section.flags & kestrel::test::kShfExecinstr)) continue;
    const auto words = elf().words(section);
    for (size_t i = 0; i < words.size(); ++i) {
      ASSERT_FALSE(kestrel::test::is_fpu_instruction(words[i]))
          << hex(words[i]) << " at " << hex(section.address + static_cast<uint32_t>(4 * i)) << " in " << section.name;
    }
    checked += words.size();
  }
  EXPECT_GT(checked, 1000u) << "the image should have code to check";
}

TEST_P(ChipImage, PlacesEverySectionInsideTheChipsMemories) {
  for (const auto& section : elf().sections()) {
    if (!(section.flags & kestrel::test::kShfAlloc) || section.size == 0) continue;
    bool inside = false;
    for (const Region& r : kVirtual) inside = inside || r.contains(section.address, section.size);
    EXPECT_TRUE(inside) << section.name << " at " << hex(section.address) << ", " << section.size << " bytes";
  }
  for (const auto& segment : elf().segments()) {
    if (segment.type != kestrel::test::kPtLoad || segment.file_size == 0) continue;
    bool inside = false;
    for (const Region& r : kPhysicalFlash) inside = inside || r.contains(segment.physical_address, segment.file_size);
    EXPECT_TRUE(inside) << "a segment loads " << segment.file_size << " bytes at " << hex(segment.physical_address)
                        << ", outside the flash";
  }
  // The stack's segment gives RAM's physical address, not its KSEG0 one.
  const uint32_t stack = absolute_symbol(elf(), "_stack_limit");
  bool found = false;
  for (const auto& segment : elf().segments()) {
    if (segment.type != kestrel::test::kPtLoad || segment.virtual_address != stack) continue;
    found = true;
    EXPECT_EQ(hex(segment.physical_address), hex(stack & 0x1FFFFFFFu)) << "the stack's segment";
    EXPECT_EQ(segment.file_size, 0u) << "the stack's segment loads bytes";
  }
  EXPECT_TRUE(found) << "no segment holds the stack at " << hex(stack);
}

// The note .note.kestrel.image names the image (owner "Kestrel", type 1), so that --elf runs it
// only on its own board; it is not loaded into the chip.
TEST_P(ChipImage, CarriesItsNameInANoteThatIsNotLoaded) {
  const auto* note = elf().section(".note.kestrel.image");
  ASSERT_NE(note, nullptr) << "no .note.kestrel.image";
  EXPECT_EQ(note->type, 7u) << "not an SHT_NOTE section";
  EXPECT_EQ(note->flags & kestrel::test::kShfAlloc, 0u) << "the note is loaded into the chip";
  std::string bytes;
  for (uint32_t word : elf().words(*note)) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(word >> (8 * i));
  }
  const std::string name = GetParam().name;
  const std::string expected = std::string("\x08\0\0\0", 4) + static_cast<char>(name.size() + 1) +
                               std::string("\0\0\0\x01\0\0\0Kestrel\0", 15) + name + '\0';
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(bytes.substr(0, expected.size()), expected);
  EXPECT_EQ(bytes.size() % 4, 0u);
}

// Program flash and RAM as the size report counts them, from the section table.
struct Usage {
  uint32_t program_flash = 0;
  uint32_t ram = 0;
  uint32_t stack = 0;
};
Usage usage_of(const ElfFile& elf) {
  Usage u;
  for (const auto& section : elf.sections()) {
    if (!(section.flags & kestrel::test::kShfAlloc)) continue;
    if (kVirtual[0].contains(section.address, section.size)) u.program_flash += section.size;
    if (kVirtual[2].contains(section.address, section.size) && section.size > 0) {
      u.ram += section.size;
      if (section.name == ".stack") u.stack = section.size;
      if (section.type != kestrel::test::kShtNobits) u.program_flash += section.size;  // .data's image
    }
  }
  return u;
}

TEST_P(ChipImage, StackNeedFitsTheStackItReserves) {
  const CallGraph graph(elf());
  const auto main_depth = graph.deepest("main");
  CallGraph::Depth handler_depth;
  for (const auto& [vector, name] : GetParam().handlers) {
    const auto d = graph.deepest(name);
    if (d.bytes >= handler_depth.bytes) handler_depth = d;
  }
  // Every handler of the system runs at level 2, so at most one is active at a time, on top of
  // the deepest point of the main loop.
  const uint32_t need = main_depth.bytes + handler_depth.bytes;
  const uint32_t reserved = absolute_symbol(elf(), "kestrel_stack_size");
  std::ostringstream path;
  for (const auto& f : main_depth.path) path << f << " ";
  std::cout << GetParam().name << ": stack need " << need << " bytes (main " << main_depth.bytes << ": " << path.str()
            << "+ handler " << handler_depth.bytes << " in " << handler_depth.path.front() << "), reserved "
            << reserved << "\n";
  std::cout << GetParam().name << ": indirect calls (in";
  for (const auto& f : graph.indirect_callers()) std::cout << " " << f;
  std::cout << ") may reach";
  for (const auto& f : graph.indirect_targets()) std::cout << " " << f;
  std::cout << "\n";
  RecordProperty("stack_need_bytes", static_cast<int>(need));
  EXPECT_LE(need, reserved);
}

TEST_P(ChipImage, SizeReportAgreesWithTheImage) {
  const Usage u = usage_of(elf());
  std::cout << GetParam().name << ": program flash " << u.program_flash << " of 131072 bytes, RAM " << u.ram
            << " of 32768 bytes (stack " << u.stack << ")\n";
  RecordProperty("program_flash_bytes", static_cast<int>(u.program_flash));
  RecordProperty("ram_bytes", static_cast<int>(u.ram));
  std::ifstream report(kChipBuild + "/images/" + GetParam().name + ".size.txt");
  ASSERT_TRUE(report) << "no size report beside the image";
  std::stringstream text;
  text << report.rdbuf();
  EXPECT_NE(text.str().find("program flash " + std::to_string(u.program_flash) + " of 131072 bytes"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("RAM           " + std::to_string(u.ram) + " of 32768 bytes"), std::string::npos)
      << text.str();
  for (const char* extension : {".hex", ".map"}) {
    EXPECT_TRUE(std::filesystem::exists(kChipBuild + "/images/" + GetParam().name + extension)) << extension;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ChipImage, testing::ValuesIn(kImages),
                         [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST(ChipCode, RecognisesTheFloatingPointUnitsInstructions) {
  struct Case {
    uint32_t word;
    bool fpu;
    const char* text;
  };
  const Case cases[] = {
      {0x46020800u, true, "add.s $f0, $f1, $f2"},  {0x44840000u, true, "mtc1 $a0, $f0"},
      {0xC4800000u, true, "lwc1 $f0, 0($a0)"},     {0xE4800000u, true, "swc1 $f0, 0($a0)"},
      {0xD4800000u, true, "ldc1 $f0, 0($a0)"},     {0xF4800000u, true, "sdc1 $f0, 0($a0)"},
      {0x4C000000u, true, "COP1X group"},          {0x401A6800u, false, "mfc0 $k0, Cause"},
      {0x27BDFFF0u, false, "addiu $sp, $sp, -16"}, {0x8C820000u, false, "lw $v0, 0($a0)"},
      {0x0C000000u, false, "jal"},                 {0x00000000u, false, "nop"},
      {0x42000018u, false, "eret"},
  };
  for (const Case& c : cases) EXPECT_EQ(kestrel::test::is_fpu_instruction(c.word), c.fpu) << c.text;
  EXPECT_EQ(kestrel::test::jump_target(0x0B400341u, 0x9D0002A0u), 0x9D000D04u);
  EXPECT_FALSE(kestrel::test::jump_target(0x0F400341u, 0x9D0002A0u).has_value()) << "jal is a call, not a jump";
}

TEST(Taskerel, DefinesItsThreeFunctionsAndLeavesExactlyItsRegistersUndefined) {
  const std::string path = kChipBuild + "/images/taskerel.o";
  ASSERT_TRUE(std::filesystem::exists(path)) << "no " << path << " (./kestrel target builds it)";
  const ElfFile elf(path);
  EXPECT_EQ(elf.type(), kestrel::test::kEtRel) << "a relocatable object";
  EXPECT_EQ(elf.machine(), kestrel::test::kEmMips);

  std::set<std::string> defined, undefined;
  for (size_t i = 1; i < elf.symbols().size(); ++i) {
    const auto& s = elf.symbols()[i];
    if (s.section == kestrel::test::kShnUndef) {
      undefined.insert(s.name);
    } else if (s.binding != kestrel::test::kStbLocal) {
      defined.insert(s.name);
      EXPECT_EQ(s.type, kestrel::test::kSttFunc) << s.name;
    }
  }
  EXPECT_EQ(defined, (std::set<std::string>{"analogRead", "configureADC", "readADC"}));
  EXPECT_EQ(undefined, (std::set<std::string>{"AD1CHS", "AD1CON1", "AD1CON1SET", "AD1CON1CLR", "AD1CON2",
                                              "AD1CON3", "AD1CSSL", "ADC1BUF0", "IEC0CLR", "IEC0SET",
                                              "TRISBSET", "ANSELBSET"}));

  // readADC reaches analogRead through a relocation against its symbol, resolved at link time.
  std::set<std::string> read_adc_targets;
  for (const auto& section : elf.sections()) {
    if (section.name.find("readADC") != std::string::npos || section.name == ".text") {
      for (const auto& r : elf.relocations(section.name)) read_adc_targets.insert(r.symbol);
    }
  }
  EXPECT_TRUE(read_adc_targets.count("analogRead")) << "readADC should call analogRead by its symbol";

  for (const auto& section : elf.sections()) {
    if (!(section.flags & kestrel::test::kShfExecinstr)) continue;
    for (uint32_t w : elf.words(section)) EXPECT_FALSE(kestrel::test::is_fpu_instruction(w)) << section.name;
  }
}

}  // namespace
