// Pin select's inputs follow their selection: an input hears the edges of the pin its register
// selects now, and of no other, also when two inputs share a pin and one of them moves away.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/pps.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::PinSelect;
using kestrel::board::PpsInput;

namespace {

TEST(PinSelect, AnInputHearsOnlyThePinItsRegisterSelectsNow) {
  Board board;
  std::map<std::string, int> heard;
  PinSelect& pps = board.device<PinSelect>();
  pps.on_input_change(PpsInput::U2RX, [&](bool) { ++heard["U2RX"]; });
  pps.on_input_change(PpsInput::SDI1, [&](bool) { ++heard["SDI1"]; });
  pps.on_input_change(PpsInput::IC1, [&](bool) { ++heard["IC1"]; });
  ANSELA = 0;
  ANSELB = 0;

  struct Step {
    const char* what;
    std::uint32_t u2rxr, sdi1r, ic1r;
    std::vector<const char*> pins;  // toggled once each, in order
    std::map<std::string, int> expected;
  };
  const std::vector<Step> steps = {
      {"U2RX and SDI1 share RB8; IC1 on RB13", 4, 4, 3, {"RB8", "RB13", "RB11", "RB1"},
       {{"U2RX", 1}, {"SDI1", 1}, {"IC1", 1}}},
      {"SDI1 moves to RB11: RB8 feeds U2RX alone", 4, 3, 3, {"RB8", "RB11"},
       {{"U2RX", 1}, {"SDI1", 1}}},
      {"all three move: the old pins feed nothing", 2, 2, 4, {"RB8", "RB11", "RB13", "RB1", "RB2"},
       {{"U2RX", 1}, {"SDI1", 1}, {"IC1", 1}}},
      {"a code without a pin on this package: U2RX hears nothing", 7, 2, 4, {"RB1"},
       {{"SDI1", 1}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    U2RXR = step.u2rxr;
    SDI1R = step.sdi1r;
    IC1R = step.ic1r;
    heard.clear();
    for (const char* name : step.pins) {
      auto* pin = board.pins().find(name);
      ASSERT_NE(pin, nullptr);
      pin->drive_external(!pin->level());
    }
    EXPECT_EQ(heard, step.expected);
  }
}

}  // namespace
