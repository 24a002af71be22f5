// The parallel display driver against a recorder on its bus: the start-up, rotation, fill and
// colour-push paths of every controller family, clipping, flood counts and bare strobes, the
// register reads, and the port discipline of the bus primitives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/ports.h"
#include "bus_recorder.h"
#include "platform.h"
#include "tft_master.h"

using kestrel::board::Board;
using kestrel::board::Bus;
using kestrel::board::Cycles;
using kestrel::board::kSystemHz;
using kestrel::board::Port;
using kestrel::board::Ports;
using kestrel::test::BusEvent;
using kestrel::test::BusRecorder;
using kestrel::test::words;

namespace {

constexpr Cycles kMs = kSystemHz / 1000;

std::string hex2(unsigned v) {
  char t[4];
  std::snprintf(t, sizeof t, "%02X", v & 0xFF);
  return t;
}
std::string c(unsigned v) { return "C" + hex2(v) + " "; }
std::string d(unsigned v) { return "D" + hex2(v) + " "; }
std::string d16(unsigned v) { return d(v >> 8) + d(v); }
std::string window(unsigned x1, unsigned y1, unsigned x2, unsigned y2) {
  return c(0x2A) + d16(x1) + d16(x2) + c(0x2B) + d16(y1) + d16(y2);
}
std::string reg16(unsigned a, unsigned v) { return c(a >> 8) + c(a) + d16(v); }
std::string reg8(unsigned a, unsigned v) { return c(a) + d(v); }
std::string set_lr(unsigned w, unsigned h) {
  return reg8(0x04, (w - 1) >> 8) + reg8(0x05, (w - 1) & 0xFF) + reg8(0x08, (h - 1) >> 8) +
         reg8(0x09, (h - 1) & 0xFF);
}
const std::string kResetBytes = "C00 C00 C00 C00 ";

// The families' start-up lists, written out from the controllers' sequences.
struct Pair {
  unsigned reg, value;
};
const std::vector<Pair> kIli932x = {
    {0x00, 0x0001}, {0xFF, 50},     {0x01, 0x0100}, {0x02, 0x0700}, {0x03, 0x1030},
    {0x04, 0x0000}, {0x08, 0x0202}, {0x09, 0x0000}, {0x0A, 0x0000}, {0x0C, 0x0000},
    {0x0D, 0x0000}, {0x0F, 0x0000}, {0x10, 0x0000}, {0x11, 0x0007}, {0x12, 0x0000},
    {0x13, 0x0000}, {0xFF, 200},    {0x10, 0x1690}, {0x11, 0x0227}, {0xFF, 50},
    {0x12, 0x001A}, {0xFF, 50},     {0x13, 0x1800}, {0x29, 0x002A}, {0xFF, 50},
    {0x30, 0x0000}, {0x31, 0x0000}, {0x32, 0x0000}, {0x35, 0x0206}, {0x36, 0x0808},
    {0x37, 0x0007}, {0x38, 0x0201}, {0x39, 0x0000}, {0x3C, 0x0000}, {0x3D, 0x0000},
    {0x20, 0x0000}, {0x21, 0x0000}, {0x50, 0x0000}, {0x51, 0x00EF}, {0x52, 0x0000},
    {0x53, 0x013F}, {0x60, 0xA700}, {0x61, 0x0003}, {0x6A, 0x0000}, {0x90, 0x0010},
    {0x92, 0x0000}, {0x93, 0x0003}, {0x95, 0x1100}, {0x97, 0x0000}, {0x98, 0x0000},
    {0x07, 0x0133},
};
const std::vector<Pair> kHx8347g = {
    {0x2E, 0x89}, {0x29, 0x8F}, {0x2B, 0x02}, {0xE2, 0x00}, {0xE4, 0x01}, {0xE5, 0x10},
    {0xE6, 0x01}, {0xE7, 0x10}, {0xE8, 0x70}, {0xF2, 0x00}, {0xEA, 0x00}, {0xEB, 0x20},
    {0xEC, 0x3C}, {0xED, 0xC8}, {0xE9, 0x38}, {0xF1, 0x01}, {0x1B, 0x1A}, {0x1A, 0x02},
    {0x24, 0x61}, {0x25, 0x5C}, {0x18, 0x36}, {0x19, 0x01}, {0x1F, 0x88}, {0xFF, 5},
    {0x1F, 0x80}, {0xFF, 5},    {0x1F, 0x90}, {0xFF, 5},    {0x1F, 0xD4}, {0xFF, 5},
    {0x17, 0x05}, {0x36, 0x09}, {0x28, 0x38}, {0xFF, 40},   {0x28, 0x3C}, {0x02, 0x00},
    {0x03, 0x00}, {0x04, 0x00}, {0x05, 0xEF}, {0x06, 0x00}, {0x07, 0x00}, {0x08, 0x01},
    {0x09, 0x3F},
};
struct Record {
  unsigned command;
  std::vector<unsigned> params;  // for a wait (0xFF): {ms}
};
const std::vector<Record> kHx8357d = {
    {0x01, {}},
    {0xB9, {0xFF, 0x83, 0x57}},
    {0xFF, {250}},
    {0xB3, {0x00, 0x00, 0x06, 0x06}},
    {0xB6, {0x25}},
    {0xB0, {0x68}},
    {0xCC, {0x05}},
    {0xB1, {0x00, 0x15, 0x1C, 0x1C, 0x83, 0xAA}},
    {0xC0, {0x50, 0x50, 0x01, 0x3C, 0x1E, 0x08}},
    {0xB4, {0x02, 0x40, 0x00, 0x2A, 0x2A, 0x0D, 0x78}},
    {0x3A, {0x55}},
    {0x36, {0xC0}},
    {0x35, {0x00}},
    {0x44, {0x00, 0x02}},
    {0x11, {}},
    {0xFF, {150}},
    {0x29, {}},
    {0xFF, {50}},
};

struct Expected {
  std::string bytes;
  unsigned waits_ms;
};

Expected ili932x_startup() {
  Expected e{kResetBytes, 2 + 200};
  for (const auto& p : kIli932x) {
    if (p.reg == 0xFF) {
      e.waits_ms += p.value;
    } else {
      e.bytes += reg16(p.reg, p.value);
    }
  }
  e.bytes += reg16(0x0003, 0x1030) + window(0, 0, 239, 319) + window(0, 0, 239, 319);
  return e;
}
Expected hx8347g_startup() {
  Expected e{kResetBytes, 2 + 200};
  for (const auto& p : kHx8347g) {
    if (p.reg == 0xFF) {
      e.waits_ms += p.value;
    } else {
      e.bytes += reg8(p.reg, p.value);
    }
  }
  e.bytes += reg8(0x16, 0x00) + set_lr(240, 320) + set_lr(240, 320);
  return e;
}
Expected hx8357d_startup() {
  Expected e{kResetBytes, 2 + 200};
  for (const auto& r : kHx8357d) {
    if (r.command == 0xFF) {
      e.waits_ms += r.params[0];
      continue;
    }
    e.bytes += c(r.command);
    for (unsigned p : r.params) e.bytes += d(p);
  }
  return e;
}
Expected ili9341_startup() {
  return {kResetBytes + reg8(0x01, 0) + reg8(0x28, 0) + reg8(0xC0, 0x23) + reg8(0xC1, 0x10) +
              reg16(0x00C5, 0x2B2B) + reg8(0xC7, 0xC0) + reg8(0x36, 0x48) + reg8(0x3A, 0x55) +
              reg16(0x00B1, 0x001B) + reg8(0xB7, 0x07) + reg8(0x11, 0) + reg8(0x29, 0) +
              window(0, 0, 239, 319),
          2 + 200 + 50 + 150 + 500};
}

class ParallelDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ANSELA = 0;
    ANSELB = 0;
    tft_init_hw();
  }
  // Starts a family with the recorder paused, then records from a clean slate.
  void start(std::uint16_t id) {
    bus.pause();
    tft_begin_id(id);
    bus.resume();
    bus.clear();
  }
  std::vector<std::string> recorded() const { return bus.writes(); }

  // Window columns/rows and the pixel count of each memory write, in order.
  struct Transfer {
    unsigned x1, x2, y1, y2;
    unsigned pixels;
  };
  std::vector<Transfer> transfers() const {
    std::vector<Transfer> out;
    Transfer t{};
    int expect = 0;
    int mode = 0;  // 1: column, 2: page, 3: memory write
    std::vector<unsigned> params;
    unsigned data_bytes = 0;
    auto flush = [&] {
      if (mode == 3) {
        t.pixels = data_bytes / 2;
        out.push_back(t);
      }
      mode = 0;
    };
    for (const auto& e : bus.events()) {
      if (e.kind == BusEvent::Command) {
        flush();
        params.clear();
        if (e.byte == 0x2A) mode = 1, expect = 4;
        if (e.byte == 0x2B) mode = 2, expect = 4;
        if (e.byte == 0x2C) mode = 3, data_bytes = 0;
      } else if (e.kind == BusEvent::Data) {
        if (mode == 3) {
          ++data_bytes;
        } else if (mode == 1 || mode == 2) {
          params.push_back(e.byte);
          if (static_cast<int>(params.size()) == expect) {
            const unsigned a = params[0] << 8 | params[1], b = params[2] << 8 | params[3];
            if (mode == 1) t.x1 = a, t.x2 = b;
            else t.y1 = a, t.y2 = b;
            mode = 0;
          }
        }
      } else if (e.kind == BusEvent::CsHigh) {
        flush();
      }
    }
    flush();
    return out;
  }

  Board board;
  BusRecorder bus{board};
};

TEST_F(ParallelDriver, InitLeavesTheBusIdleAndThePinsOutputs) {
  const auto& rb = board.device<Ports>().registers(Port::B);
  EXPECT_EQ(rb.tris & 0x4FBFu, 0u) << "control lines and data pins are outputs";
  EXPECT_EQ(rb.lat & 0x4E00u, 0x4E00u) << "CS, CD, WR and RD high";
  EXPECT_TRUE(board.pins().a(2).driven_by_chip());
  EXPECT_TRUE(board.pins().a(2).level()) << "RST high";
  EXPECT_EQ(rotation, 0);
  EXPECT_EQ(_width, 240);
  EXPECT_EQ(_height, 320);
  EXPECT_TRUE(bus.writes().empty());
}

TEST_F(ParallelDriver, EachFamilyStartsWithItsOwnSequenceAndWaits) {
  struct Case {
    const char* what;
    std::uint16_t id;
    Expected expected;
    int driver;
  };
  const Case cases[] = {
      {"ILI9341", 0x9341, ili9341_startup(), 2},
      {"ILI932x (9325)", 0x9325, ili932x_startup(), 0},
      {"ILI932x (9328)", 0x9328, ili932x_startup(), 0},
      {"HX8347G", 0x7575, hx8347g_startup(), 1},
      {"HX8357D", 0x8357, hx8357d_startup(), 3},
      {"an unknown ID", 0x1234, {kResetBytes, 2 + 200}, 0xFF},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    bus.clear();
    const Cycles start = board.now();
    tft_begin_id(k.id);
    EXPECT_EQ(recorded(), words(k.expected.bytes));
    EXPECT_EQ(driver, k.driver);
    const Cycles took = board.now() - start;
    EXPECT_GE(took, k.expected.waits_ms * kMs);
    EXPECT_LE(took, (k.expected.waits_ms + 5) * kMs) << "only the fixed waits take time";
    EXPECT_EQ(bus.strobes_outside_cs(), 0u);
  }
}

TEST_F(ParallelDriver, TheResetPulseLastsTwoMillisecondsBeforeTheBusIsSynchronised) {
  tft_reset();
  const auto& ev = bus.events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind, BusEvent::ResetLow);
  EXPECT_EQ(ev[1].kind, BusEvent::ResetHigh);
  EXPECT_GE(ev[1].at - ev[0].at, 2 * kMs);
  EXPECT_EQ(recorded(), words(kResetBytes));
  int bare = 0;
  for (const auto& e : ev) bare += e.bare ? 1 : 0;
  EXPECT_EQ(bare, 3) << "one byte write and three bare strobes";
}

TEST_F(ParallelDriver, HX8357DRecordsEachSitInTheirOwnChipSelectFrame) {
  bus.clear();
  tft_begin_id(0x8357);
  // After the reset frame: one CS low (the opening one), then per record CS low ... CS high.
  int frames = 0;
  for (const auto& e : bus.events()) frames += e.kind == BusEvent::CsHigh ? 1 : 0;
  EXPECT_EQ(frames, 1 + 15) << "the reset's frame and one per command record";
  // During each wait chip select is high.
  bool cs_low = false;
  Cycles low_since = 0, longest_low = 0;
  for (const auto& e : bus.events()) {
    if (e.kind == BusEvent::CsLow && !cs_low) cs_low = true, low_since = e.at;
    if (e.kind == BusEvent::CsHigh && cs_low) {
      cs_low = false;
      longest_low = std::max(longest_low, e.at - low_since);
    }
  }
  EXPECT_LT(longest_low, 1 * kMs);
}

TEST_F(ParallelDriver, RotationWritesEachFamilysRegisterAndOnlyILI9341ChangesTheSize) {
  struct Case {
    const char* what;
    std::uint16_t id;
    std::uint8_t rotation;
    std::string bytes;
    unsigned width, height;
  };
  const Case cases[] = {
      {"ILI9341 0", 0x9341, 0, reg8(0x36, 0x88) + window(0, 0, 239, 319), 240, 320},
      {"ILI9341 1", 0x9341, 1, reg8(0x36, 0xE8) + window(0, 0, 319, 239), 320, 240},
      {"ILI9341 2", 0x9341, 2, reg8(0x36, 0x48) + window(0, 0, 239, 319), 240, 320},
      {"ILI9341 3", 0x9341, 3, reg8(0x36, 0x28) + window(0, 0, 319, 239), 320, 240},
      {"ILI9341 7 is 3", 0x9341, 7, reg8(0x36, 0x28) + window(0, 0, 319, 239), 320, 240},
      {"ILI932x 0", 0x9325, 0, reg16(0x03, 0x1030) + window(0, 0, 239, 319), 240, 320},
      {"ILI932x 1", 0x9325, 1, reg16(0x03, 0x1028) + window(0, 0, 239, 319), 240, 320},
      {"ILI932x 2", 0x9328, 2, reg16(0x03, 0x1000) + window(0, 0, 239, 319), 240, 320},
      {"ILI932x 3", 0x9328, 3, reg16(0x03, 0x1018) + window(0, 0, 239, 319), 240, 320},
      {"HX8347G 0", 0x7575, 0, reg8(0x16, 0x00) + set_lr(240, 320), 240, 320},
      {"HX8347G 1", 0x7575, 1, reg8(0x16, 0x60) + set_lr(240, 320), 240, 320},
      {"HX8347G 2", 0x7575, 2, reg8(0x16, 0xC0) + set_lr(240, 320), 240, 320},
      {"HX8347G 3", 0x7575, 3, reg8(0x16, 0xA0) + set_lr(240, 320), 240, 320},
      {"HX8357D 0", 0x8357, 0, reg8(0x36, 0xC0) + window(0, 0, 239, 319), 240, 320},
      {"HX8357D 1", 0x8357, 1, reg8(0x36, 0xA0) + window(0, 0, 239, 319), 240, 320},
      {"HX8357D 2", 0x8357, 2, reg8(0x36, 0x00) + window(0, 0, 239, 319), 240, 320},
      {"HX8357D 3", 0x8357, 3, reg8(0x36, 0x60) + window(0, 0, 239, 319), 240, 320},
      {"unknown: stored only", 0x1234, 1, "", 240, 320},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tft_init_hw();
    start(k.id);
    tft_setRotation(k.rotation);
    EXPECT_EQ(recorded(), words(k.bytes));
    EXPECT_EQ(rotation, k.rotation & 3);
    EXPECT_EQ(_width, k.width);
    EXPECT_EQ(_height, k.height);
  }
  // The unknown family leaves chip select low.
  EXPECT_FALSE(board.pins().b(14).level());
}

TEST_F(ParallelDriver, RotationFiveThenZero) {
  start(0x9341);
  tft_setRotation(5);
  EXPECT_EQ(recorded(), words(reg8(0x36, 0xE8) + window(0, 0, 319, 239)));
  EXPECT_EQ(_width, 320);
  EXPECT_EQ(_height, 240);
  bus.clear();
  tft_setRotation(0);
  EXPECT_EQ(recorded(), words(reg8(0x36, 0x88) + window(0, 0, 239, 319)));
  EXPECT_EQ(_width, 240);
  EXPECT_EQ(_height, 320);
}

TEST_F(ParallelDriver, FillScreenSetsEachFamilysStartAndFloodsTheWholePanel) {
  struct Case {
    const char* what;
    std::uint16_t id;
    std::uint8_t rotation;
    std::string before_flood;
  };
  const Case cases[] = {
      {"ILI932x 0", 0x9325, 0, reg16(0x20, 0x0000) + reg16(0x21, 0x0000)},
      {"ILI932x 1", 0x9325, 1, reg16(0x20, 0x00EF) + reg16(0x21, 0x0000)},
      {"ILI932x 2", 0x9325, 2, reg16(0x20, 0x00EF) + reg16(0x21, 0x013F)},
      {"ILI932x 3", 0x9325, 3, reg16(0x20, 0x0000) + reg16(0x21, 0x013F)},
      {"HX8347G", 0x7575, 1, window(0, 0, 239, 319)},
      {"ILI9341 landscape", 0x9341, 1, window(0, 0, 319, 239)},
      {"HX8357D", 0x8357, 2, window(0, 0, 239, 319)},
      {"unknown: no window", 0x1234, 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tft_init_hw();
    bus.pause();
    tft_begin_id(k.id);
    tft_setRotation(k.rotation);
    bus.resume();
    bus.clear();
    tft_fillScreen(0x0000);
    const auto all = recorded();
    const auto head = words(k.before_flood + c(0x2C));
    ASSERT_GE(all.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(all.size() - head.size(), 2u * 76800u) << "76 800 pixels, two bytes each";
  }
}

TEST_F(ParallelDriver, LinesAndRectanglesAreClippedAsTheDriverPromises) {
  struct Case {
    const char* what;
    std::uint8_t rotation;
    void (*draw)();
    std::vector<Transfer> expected;  // empty: nothing sent at all
  };
  const Case cases[] = {
      {"hline from x -5: columns 0..24, 25 pixels", 0,
       [] { tft_drawFastHLine(-5, 20, 30, 0x1234); }, {{0, 24, 20, 20, 25}}},
      {"hline wholly left: nothing", 0, [] { tft_drawFastHLine(-40, 20, 30, 0x1234); }, {}},
      {"hline past the right: columns 230..239", 0,
       [] { tft_drawFastHLine(230, 20, 30, 0x1234); }, {{230, 239, 20, 20, 10}}},
      {"hline of length 0: nothing", 0, [] { tft_drawFastHLine(10, 20, 0, 0x1234); }, {}},
      {"hline of negative length: nothing", 0, [] { tft_drawFastHLine(10, 20, -3, 0x1234); }, {}},
      {"hline below the panel: nothing", 0, [] { tft_drawFastHLine(10, 320, 5, 0x1234); }, {}},
      {"hline above the panel: nothing", 0, [] { tft_drawFastHLine(10, -1, 5, 0x1234); }, {}},
      {"vline past the bottom: rows 300..319", 0,
       [] { tft_drawFastVLine(10, 300, 30, 0x1234); }, {{10, 10, 300, 319, 20}}},
      {"vline from y -5: rows 0..4", 0, [] { tft_drawFastVLine(10, -5, 10, 0x1234); }, {{10, 10, 0, 4, 5}}},
      {"vline of length 0: nothing", 0, [] { tft_drawFastVLine(10, 300, 0, 0x1234); }, {}},
      {"vline left of the panel: nothing", 0, [] { tft_drawFastVLine(-1, 10, 5, 0x1234); }, {}},
      {"fillRect trimmed to 320 x 228", 1, [] { tft_fillRect(0, 12, 320, 240, 0); },
       {{0, 319, 12, 239, 72960}}},
      {"fillRect of zero width: nothing", 1, [] { tft_fillRect(10, 12, 0, 20, 0); }, {}},
      {"fillRect of zero height: nothing", 1, [] { tft_fillRect(10, 12, 20, 0, 0); }, {}},
      {"fillRect of negative size: nothing", 1, [] { tft_fillRect(10, 12, -4, -4, 0); }, {}},
      {"fillRect starting off the right: nothing", 1, [] { tft_fillRect(320, 12, 4, 4, 0); }, {}},
      {"pixel in the far corner", 0, [] { tft_drawPixel(239, 319, 0xF800); }, {{239, 239, 319, 319, 1}}},
      {"pixel just off the right: nothing", 0, [] { tft_drawPixel(240, 0, 0xF800); }, {}},
      {"pixel at (-1, 0): nothing", 0, [] { tft_drawPixel(-1, 0, 0xF800); }, {}},
      {"pixel window runs to the far corner", 1, [] { tft_drawPixel(5, 6, 0xF800); }, {{5, 319, 6, 239, 1}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tft_init_hw();
    start(0x9341);
    tft_setRotation(k.rotation);
    bus.clear();
    k.draw();
    const auto got = transfers();
    ASSERT_EQ(got.size(), k.expected.size());
    if (k.expected.empty()) {
      EXPECT_TRUE(bus.events().empty()) << "not even chip select moves";
      continue;
    }
    const Transfer& t = got[0];
    EXPECT_EQ(t.x1, k.expected[0].x1);
    EXPECT_EQ(t.x2, k.expected[0].x2);
    EXPECT_EQ(t.y1, k.expected[0].y1);
    EXPECT_EQ(t.y2, k.expected[0].y2);
    EXPECT_EQ(t.pixels, k.expected[0].pixels);
    // Lines and rectangles end with the window end registers; a pixel does not.
    const auto all = recorded();
    const bool is_pixel = k.expected[0].pixels == 1 && std::string(k.what).find("pixel") == 0;
    const auto lr = words(set_lr(_width, _height));
    const bool ends_with_lr = all.size() >= lr.size() &&
                              std::equal(lr.begin(), lr.end(), all.end() - static_cast<long>(lr.size()));
    EXPECT_EQ(ends_with_lr, !is_pixel);
  }
}

TEST_F(ParallelDriver, FloodSendsItsPixelsWithBareStrobesWhenBothBytesAreEqual) {
  struct Case {
    std::uint16_t color;
    std::uint32_t len;
    unsigned byte_writes;  // strobes that follow a LATB write (command included)
    unsigned bare;         // strobes that repeat the byte on the pins
  };
  const Case cases[] = {
      {0x4243, 1, 3, 0},      {0x4243, 2, 5, 0},       {0x4243, 64, 129, 0},
      {0x4243, 65, 131, 0},   {0x4243, 66, 133, 0},    {0x4242, 1, 3, 0},
      {0x4242, 2, 3, 2},      {0x4242, 65, 3, 128},    {0x4242, 66, 3, 130},
      {0x0000, 129, 3, 256},  {0xFFFF, 76800, 3, 153598},
  };
  start(0x9341);
  for (const auto& k : cases) {
    SCOPED_TRACE("color " + std::to_string(k.color) + " len " + std::to_string(k.len));
    bus.clear();
    tft_flood(k.color, k.len);
    unsigned writes = 0, bare = 0, pixels_bytes = 0;
    bool in_memory = false;
    for (const auto& e : bus.events()) {
      if (e.kind == BusEvent::Command) in_memory = e.byte == 0x2C;
      if (e.kind != BusEvent::Command && e.kind != BusEvent::Data) continue;
      (e.bare ? bare : writes) += 1;
      if (e.kind == BusEvent::Data && in_memory) {
        ++pixels_bytes;
        EXPECT_EQ(e.byte, (pixels_bytes % 2 == 1) ? (k.color >> 8) : (k.color & 0xFF));
      }
    }
    EXPECT_EQ(pixels_bytes, 2 * k.len);
    EXPECT_EQ(writes, k.byte_writes);
    EXPECT_EQ(bare, k.bare);
  }
}

TEST_F(ParallelDriver, PushColorsSendsTheFamilysMemoryWriteOnlyWhenFirst) {
  struct Case {
    const char* what;
    std::uint16_t id;
    std::uint8_t len;
    int first;
    std::string bytes;
  };
  std::uint16_t colors[] = {0x1234, 0xABCD};
  const Case cases[] = {
      {"ILI9341, none, first", 0x9341, 0, 1, "C2C"},
      {"ILI9341, two, first", 0x9341, 2, 1, "C2C D12 D34 DAB DCD"},
      {"ILI9341, two, continued", 0x9341, 2, 0, "D12 D34 DAB DCD"},
      {"HX8357D, one, first", 0x8357, 1, 1, "C2C D12 D34"},
      {"ILI932x, one, first", 0x9325, 1, 1, "C00 C22 D12 D34"},
      {"HX8347G, one, first", 0x7575, 1, 1, "C22 D12 D34"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    start(k.id);
    tft_pushColors(colors, k.len, k.first);
    EXPECT_EQ(recorded(), words(k.bytes));
  }
}

TEST_F(ParallelDriver, ReadRegShiftsFourBytesInAfterTheIndexWithTheDataPinsAsInputs) {
  start(0x9341);
  const auto& rb = board.device<Ports>().registers(Port::B);
  bus.answer({0x00, 0x00, 0x93, 0x41});
  std::uint32_t tris_during_read = 0;
  board.pins().b(9).on_change([&](bool level) {
    if (!level) tris_during_read = rb.tris;
  });
  EXPECT_EQ(tft_readReg(0xD3), 0x00009341u);
  EXPECT_EQ(tris_during_read & 0x01BFu, 0x01BFu) << "data pins inputs while RD is low";
  EXPECT_EQ(rb.tris & 0x01BFu, 0u) << "outputs again afterwards";
  std::vector<BusEvent> reads;
  Cycles index_at = 0;
  for (const auto& e : bus.events()) {
    if (e.kind == BusEvent::Read) reads.push_back(e);
    if (e.kind == BusEvent::Command) index_at = e.at;
  }
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_GE(reads[0].at - index_at, 50 * kMs / 1000) << "50 us before the first read";
  EXPECT_EQ(recorded(), words("CD3"));
}

TEST_F(ParallelDriver, ReadIdFollowsTheIdentificationOrder) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> answers;
    std::uint16_t id;
    std::string bytes;  // what is written on the way
  };
  const Case cases[] = {
      {"ILI9341 by register D3", {0, 0, 0x12, 0x34, 0, 0, 0x93, 0x41}, 0x9341, "C04 CD3"},
      {"HX8357D by registers 04 and D0", {0, 0, 0x80, 0x00, 0, 0x99, 0, 0}, 0x8357,
       "C04 CB9 DFF D83 D57 CD0"},
      {"04 reads 8000 but D0 disagrees: on to D3", {0, 0, 0x80, 0x00, 0, 0, 0, 0, 0, 0, 0x93, 0x41},
       0x9341, "C04 CB9 DFF D83 D57 CD0 CD3"},
      {"otherwise register 0000", {0, 0, 0, 0, 0, 0, 0x75, 0x75, 0x93, 0x25}, 0x9325,
       "C04 CD3 C00 C00"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    start(0x9341);
    bus.answer(k.answers);
    EXPECT_EQ(tft_readID(), k.id);
    EXPECT_EQ(recorded(), words(k.bytes));
    EXPECT_EQ(board.device<Ports>().registers(Port::B).tris & 0x01BFu, 0u);
    EXPECT_TRUE(board.pins().b(14).level()) << "CS high at the end";
  }
}

TEST_F(ParallelDriver, TheBusKeepsOtherPortBitsAndSwitchesControlLinesOneBitAtATime) {
  start(0x9341);
  tft_setRotation(1);
  // RB13 and RB15 inputs held high outside, their latches set: a byte written to the bus keeps
  // them (RB6 and RB12 are no pins, so their latch bits stay 0).
  LATBSET = (1u << 13) | (1u << 15) | (1u << 6) | (1u << 12);
  board.pins().b(13).drive_external(true);
  board.pins().b(15).drive_external(true);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> set_clr;
  const std::uint32_t latbset = Bus::address_of("LATBSET"), latbclr = Bus::address_of("LATBCLR");
  const std::uint32_t lata_first = Bus::address_of("ANSELA"), lata_last = Bus::address_of("CNPDAINV");
  int port_a_writes = 0;
  board.set_access_observer([&](std::uint32_t pa, bool write, std::uint32_t value) {
    if (!write) return;
    if (pa == latbset || pa == latbclr) set_clr.emplace_back(pa, value);
    if (pa >= lata_first && pa <= lata_last) ++port_a_writes;
  });
  tft_fillRect(10, 20, 30, 40, 0x1234);
  tft_drawPixel(5, 5, 0xFFFF);
  tft_readReg(0x09);
  board.set_access_observer(nullptr);
  for (const auto& [pa, value] : set_clr) {
    EXPECT_EQ(__builtin_popcount(value), 1) << std::hex << value;
    EXPECT_NE(value & 0x4E00u, 0u) << "a control line: " << std::hex << value;
  }
  EXPECT_EQ(port_a_writes, 0) << "drawing leaves port A alone";
  const auto& rb = board.device<Ports>().registers(Port::B);
  EXPECT_EQ(rb.lat & ((1u << 13) | (1u << 15)), (1u << 13) | (1u << 15));
  EXPECT_EQ(rb.lat & ((1u << 6) | (1u << 12)), 0u);
}

TEST_F(ParallelDriver, DelaysCountTheCoreTimer) {
  struct Case {
    void (*wait)(std::uint32_t);
    std::uint32_t n;
    Cycles cycles;
  };
  const Case cases[] = {{delay_ms, 2, 2 * kMs}, {delay_ms, 0, 0}, {delay_us, 10, 400}, {delay_us, 50, 2000}};
  for (const auto& k : cases) {
    const Cycles start = board.now();
    k.wait(k.n);
    const Cycles took = board.now() - start;
    EXPECT_GE(took, k.cycles);
    EXPECT_LE(took, k.cycles + 20);
  }
  EXPECT_EQ(tft_color565(0x12, 0x34, 0x56), 0x11AA);
}

}  // namespace
