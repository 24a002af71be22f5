// Line coverage of a chip image (board/emulator/line_coverage.h) on the profiled program of our
// own, assembled with its line table (programs/profile.S): the lines of the functions it calls
// ran as often as they were called, the function it never calls has every line unexecuted, and
// the gcovr JSON reads back to the same lines.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "board/core/board.h"
#include "board/emulator/emulator.h"
#include "board/emulator/line_coverage.h"

namespace {

using kestrel::board::Board;
using kestrel::board::emulator::ElfError;
using kestrel::board::emulator::ElfImage;
using kestrel::board::emulator::Emulator;
using kestrel::board::emulator::LineCoverage;

const std::string kSource = KESTREL_PROGRAMS_SOURCE;
const std::string kPrograms = KESTREL_PROGRAMS_DIR;

// The line number of `label` in profile.S.
int line_of(const std::string& label) {
  std::ifstream in(kSource + "/profile.S");
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line == label) return number;
  }
  ADD_FAILURE() << "no line '" << label << "' in profile.S";
  return 0;
}

struct FunctionLines {
  const char* label;
  int lines;  // the lines after the label, each with code
  std::uint64_t count;
};

TEST(LineCoverage, ReachesTheCalledFunctionsLinesAndMissesTheOneNeverCalled) {
  const std::string path = kPrograms + "/profile_lines.elf";
  const ElfImage image = ElfImage::read(path);
  LineCoverage coverage(path, kSource, {"profile.S"});
  Board board;
  Emulator emulator(board, image);
  emulator.add_observer(&coverage);
  board.run([&] { emulator.run(); }, 20'000);

  std::map<int, std::uint64_t> counts;
  for (const auto& line : coverage.lines()) {
    EXPECT_EQ(line.file, "profile.S") << "start.inc lies outside the folders kept";
    counts[line.line] = line.count;
  }
  for (const FunctionLines& f : {FunctionLines{"leaf:", 7, 11}, FunctionLines{"middle:", 8, 2},
                                 FunctionLines{"tail:", 3, 4}, FunctionLines{"handler:", 4, 3},
                                 FunctionLines{"never_called:", 3, 0}}) {
    const int first = line_of(f.label) + 1;
    for (int line = first; line < first + f.lines; ++line) {
      ASSERT_TRUE(counts.count(line)) << f.label << " line " << line << " has no code in the line table";
      EXPECT_EQ(counts[line], f.count) << f.label << " line " << line;
    }
  }

  std::ostringstream text;
  coverage.write_gcovr_json(text);
  const auto json = nlohmann::json::parse(text.str());
  EXPECT_EQ(json["gcovr/format_version"], "0.3");
  ASSERT_EQ(json["files"].size(), 1u);
  EXPECT_EQ(json["files"][0]["file"], "profile.S");
  std::map<int, std::uint64_t> read_back;
  for (const auto& line : json["files"][0]["lines"]) read_back[line["line_number"]] = line["count"];
  EXPECT_EQ(read_back, counts);
}

TEST(LineCoverage, RefusesAnImageWithoutALineTable) {
  try {
    LineCoverage coverage(kPrograms + "/profile.elf", kSource, {"profile.S"});
    FAIL() << "accepted an image without a line table";
  } catch (const ElfError& e) {
    EXPECT_NE(std::string(e.what()).find("profile.elf: has no DWARF debug information"), std::string::npos) << e.what();
  }
}

}  // namespace
