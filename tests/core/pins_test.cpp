// Pins as the ports set them and as their watchers see them: a port write reaches a pin
// through the register written, with the pin's other settings and its routed peripheral output
// as they were; the port's word of
// levels and PORT follow every pin; listeners of rising edges alone are told in their place; a
// peripheral output knows its first pin.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "board/core/board.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::Pin;
using kestrel::board::Port;

namespace {

constexpr std::uint32_t kBit = 1u << 5;  // RB5

kestrel::board::PeripheralOutput& oc1() { return Board::current().peripheral_output("OC1"); }

TEST(PinSettings, EachPortRegisterReachesThePinWithTheOthersAsTheyWere) {
  struct Step {
    const char* what;
    void (*write)(Pin& pin);
    bool level;
  };
  const Step steps[] = {
      {"an output, latch low", [](Pin&) { TRISBCLR = kBit; }, false},
      {"latch high", [](Pin&) { LATBSET = kBit; }, true},
      {"open drain with the latch high lets go: it keeps its level", [](Pin&) { ODCBSET = kBit; }, true},
      {"a part pulls it low", [](Pin& pin) { pin.drive_external(false); }, false},
      {"the part lets go: floating, the last level", [](Pin& pin) { pin.drive_external(std::nullopt); }, false},
      {"the pull-up", [](Pin&) { CNPUBSET = kBit; }, true},
      {"open drain with the latch low drives low", [](Pin&) { LATBCLR = kBit; }, false},
      {"a write of PORT goes to the latch", [](Pin&) { PORTBSET = kBit; }, true},
      {"push-pull again", [](Pin&) { ODCBCLR = kBit; }, true},
      {"latch low", [](Pin&) { LATBINV = kBit; }, false},
      {"an input with the pull-up", [](Pin&) { TRISBSET = kBit; }, true},
      {"the pull-down instead", [](Pin&) { CNPUBCLR = kBit; CNPDBSET = kBit; }, false},
      {"latch high does not reach an input", [](Pin&) { LATBSET = kBit; }, false},
      {"an output again: the latch it kept", [](Pin&) { TRISBCLR = kBit; }, true},
      {"routed to an idle peripheral output: still the latch", [](Pin& pin) { pin.route(&oc1()); }, true},
      {"the peripheral drives it low", [](Pin&) { oc1().drive(true, false); }, false},
      {"latch changes do not reach a pin a peripheral drives", [](Pin&) { LATBINV = kBit; LATBINV = kBit; }, false},
      {"the latch low beneath it", [](Pin&) { LATBCLR = kBit; }, false},
      {"the peripheral lets go: the latch", [](Pin&) { oc1().drive(false, false); }, false},
      {"the latch reaches it again", [](Pin&) { LATBSET = kBit; }, true},
      {"driven high over a low latch, then taken off the route: the latch", [](Pin& pin) {
         oc1().drive(true, true);
         LATBCLR = kBit;
         EXPECT_TRUE(pin.level());
         pin.route(nullptr);
       }, false},
      {"and the latch alone after it", [](Pin&) { LATBSET = kBit; }, true},
  };
  Board board;
  ANSELB = 0;
  Pin& pin = board.pins().b(5);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.write(pin);
    EXPECT_EQ(pin.level(), step.level);
    EXPECT_EQ((board.pins().levels(Port::B) & kBit) != 0, step.level);
    EXPECT_EQ((PORTB & kBit) != 0, step.level);
  }
  // RB3 (AN5) as an analog pin: PORT reads it 0 while the pin stays high.
  board.pins().b(3).drive_external(true);
  ANSELBSET = 1u << 3;
  EXPECT_EQ(PORTB & (1u << 3), 0u);
  EXPECT_NE(board.pins().levels(Port::B) & (1u << 3), 0u);
}

// A part that listens to a pin with its member function (Pin::on_change<&Part::changed>).
struct ListeningPart {
  std::vector<std::string>& told;
  void changed(bool level) { told.push_back(std::string("member ") + (level ? "1" : "0")); }
};

TEST(PinWatchers, ARisingEdgeListenerIsToldOfRisesAloneInItsPlace) {
  Board board;
  Pin& pin = board.pins().b(5);
  std::vector<std::string> told;
  ListeningPart part{told};
  pin.on_change([&](bool level) { told.push_back(std::string("first ") + (level ? "1" : "0")); });
  pin.on_rise([&](bool level) { told.push_back(std::string("rise ") + (level ? "1" : "0")); });
  pin.on_change<&ListeningPart::changed>(part);
  pin.on_change([&](bool level) { told.push_back(std::string("last ") + (level ? "1" : "0")); });
  pin.drive_external(true);
  pin.drive_external(false);
  EXPECT_EQ(told, (std::vector<std::string>{"first 1", "rise 1", "member 1", "last 1", "first 0", "member 0",
                                            "last 0"}));

  // A pin watched on its rises alone still counts and records its falls.
  Pin& strobe = board.pins().b(10);
  int rises = 0;
  strobe.on_rise([&](bool) { ++rises; });
  strobe.keep_history(true);
  strobe.drive_external(true);
  strobe.drive_external(false);
  strobe.drive_external(true);
  EXPECT_EQ(rises, 2);
  EXPECT_EQ(strobe.edges(), 3u);
  ASSERT_EQ(strobe.history().size(), 3u);
  EXPECT_FALSE(strobe.history()[1].level);
}

// A pin with one listener tells it directly; every watcher added beside it (a history, an input
// watch, a second listener) and taken away again keeps the order: history, input watch, then the
// listeners as they were added, each told of every edge it takes.
TEST(PinWatchers, ALoneListenerAndTheWatchersBesideItAreToldOfEveryEdgeInOrder) {
  Board board;
  Pin& pin = board.pins().b(5);
  std::vector<std::string> told;
  const auto toggle = [&pin] {
    pin.drive_external(true);
    pin.drive_external(false);
  };
  pin.on_change([&](bool level) { told.push_back(std::string("part ") + (level ? "1" : "0")); });
  toggle();
  EXPECT_EQ(told, (std::vector<std::string>{"part 1", "part 0"}));

  told.clear();
  pin.keep_history(true);
  pin.set_input_watch([&](bool level) {
    told.push_back(std::string("input ") + (level ? "1" : "0") + " after " +
                   std::to_string(pin.history().size()) + " changes");
  });
  toggle();
  // The history has the edge already when the input watch is told of it.
  EXPECT_EQ(told, (std::vector<std::string>{"input 1 after 1 changes", "part 1", "input 0 after 2 changes", "part 0"}));

  told.clear();
  pin.keep_history(false);
  pin.set_input_watch({});
  toggle();
  EXPECT_EQ(told, (std::vector<std::string>{"part 1", "part 0"}));
  EXPECT_EQ(pin.history().size(), 2u) << "no history kept while it is off";

  told.clear();
  pin.on_change([&](bool level) { told.push_back(std::string("second ") + (level ? "1" : "0")); });
  toggle();
  EXPECT_EQ(told, (std::vector<std::string>{"part 1", "second 1", "part 0", "second 0"}));
  EXPECT_EQ(pin.edges(), 8u);

  // A lone member function is told of every edge, and so is the listener added after it.
  Pin& select = board.pins().b(1);
  ListeningPart part{told};
  select.on_change<&ListeningPart::changed>(part);
  told.clear();
  select.drive_external(true);
  select.drive_external(false);
  EXPECT_EQ(told, (std::vector<std::string>{"member 1", "member 0"}));
  select.on_change([&](bool level) { told.push_back(std::string("after ") + (level ? "1" : "0")); });
  told.clear();
  select.drive_external(true);
  EXPECT_EQ(told, (std::vector<std::string>{"member 1", "after 1"}));

  // A lone listener of rises is told of rises alone.
  Pin& strobe = board.pins().b(10);
  int rises = 0;
  strobe.on_rise([&](bool level) { rises += level ? 1 : 100; });
  strobe.drive_external(true);
  strobe.drive_external(false);
  EXPECT_EQ(rises, 1);
}

// An output's first pin in package order (what OC1 measures its pulses on) follows every routing
// change, whatever order the pins were routed in.
TEST(PeripheralOutputPins, TheFirstPinInPackageOrderFollowsEveryRoute) {
  Board board;
  kestrel::board::PeripheralOutput& out = board.peripheral_output("OC1");
  kestrel::board::PeripheralOutput& other = board.peripheral_output("U2TX");
  Pin& rb7 = board.pins().b(7);
  Pin& rb3 = board.pins().b(3);
  Pin& ra0 = board.pins().a(0);
  struct Step {
    const char* what;
    Pin* pin;
    kestrel::board::PeripheralOutput* to;
    Pin* first;
  };
  const Step steps[] = {
      {"none routed", nullptr, nullptr, nullptr},
      {"RB7", &rb7, &out, &rb7},
      {"RB3 after it", &rb3, &out, &rb3},
      {"RA0, port A first", &ra0, &out, &ra0},
      {"RA0 taken by another output", &ra0, &other, &rb3},
      {"RB3 released", &rb3, nullptr, &rb7},
      {"RB7 released", &rb7, nullptr, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.pin != nullptr) step.pin->route(step.to);
    EXPECT_EQ(out.first_pin(), step.first);
  }
  EXPECT_EQ(other.first_pin(), &ra0);
}

}  // namespace
