// The value-change dump: exact times in ns, one wire per pin, merged in time order.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <sstream>
#include <vector>

#include "board/runner/vcd.h"

using kestrel::board::Cycles;
using kestrel::board::Pin;
using kestrel::runner::vcd_identifier;
using kestrel::runner::VcdWriter;

namespace {

struct VcdSignal {
  std::string name;
  bool initial = false;
  std::span<const Pin::Change> changes;  // in time order
};

// A whole dump from the signals' histories, fed to the writer as a run feeds it: every change of
// every signal in time order (ties in signal order, then history order).
std::string dump(const std::vector<VcdSignal>& signals, Cycles end) {
  struct Change {
    Cycles at;
    std::size_t signal;
    bool level;
  };
  std::vector<std::string> names;
  std::vector<bool> initial;
  std::vector<Change> changes;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    names.push_back(signals[i].name);
    initial.push_back(signals[i].initial);
    for (const auto& c : signals[i].changes) {
      if (c.at <= end) changes.push_back(Change{c.at, i, c.level});
    }
  }
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.at != b.at ? a.at < b.at : a.signal < b.signal;
  });
  std::ostringstream out;
  VcdWriter writer(out, "img", names, initial);
  for (const Change& c : changes) writer.change(c.at, c.signal, c.level);
  writer.finish(end);
  return out.str();
}

TEST(Vcd, MergesSignalsInTimeOrderWithNanosecondTimes) {
  const std::vector<Pin::Change> rb7 = {{3, true}, {10, false}};
  const std::vector<Pin::Change> rb8 = {{10, true}};
  const std::string expected =
      "$comment Kestrel virtual board: img $end\n"
      "$timescale 1 ns $end\n"
      "$scope module img $end\n"
      "$var wire 1 ! RB7 $end\n"
      "$var wire 1 \" RB8 $end\n"
      "$upscope $end\n"
      "$enddefinitions $end\n"
      "#0\n$dumpvars\n0!\n0\"\n$end\n"
      "#75\n1!\n"
      "#250\n0!\n1\"\n"
      "#1000\n";
  EXPECT_EQ(dump({{"RB7", false, rb7}, {"RB8", false, rb8}}, 40), expected);
}

TEST(Vcd, FoldsCycleZeroIntoInitialLevelsAndKeepsTheLastLevelOfACycle) {
  // RB7 starts high, is driven low at cycle 0; RB8 glitches high and back within cycle 5.
  const std::vector<Pin::Change> rb7 = {{0, false}, {8, true}};
  const std::vector<Pin::Change> rb8 = {{5, true}, {5, false}};
  const std::string text = dump({{"RB7", true, rb7}, {"RB8", false, rb8}}, 8);
  EXPECT_NE(text.find("$dumpvars\n0!\n0\"\n$end\n#200\n1!\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("#125"), std::string::npos) << "a change that returns within a cycle";
  EXPECT_EQ(text.rfind("#200"), text.find("#200")) << "no end stamp at the last change";
}

TEST(Vcd, IdentifiersAreDistinctPrintableCodes) {
  std::set<std::string> seen;
  for (std::size_t n = 0; n < 94 * 94 + 200; ++n) {
    const std::string id = vcd_identifier(n);
    for (char c : id) ASSERT_TRUE(c >= '!' && c <= '~') << n;
    ASSERT_TRUE(seen.insert(id).second) << "duplicate at " << n;
  }
  EXPECT_EQ(vcd_identifier(0), "!");
  EXPECT_EQ(vcd_identifier(93), "~");
  EXPECT_EQ(vcd_identifier(94).size(), 2u);
}

}  // namespace
