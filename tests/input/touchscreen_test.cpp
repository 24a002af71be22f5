// The touch reader: the median of three, the positions, the pressure estimate with its
// saturating conversion and 16-bit narrowing, the insertion sort, and the pin discipline of
// getPoint (only RA0, RA1, RA3, RA4, through SET/CLR registers, in the order of its phases).
#include <gtest/gtest.h>

#include <vector>

#include "adc_codes.h"
#include "adc_intf.h"
#include "board/core/board.h"
#include "board/mcu/ports.h"
#include "touchscreen.h"

using kestrel::board::Board;
using kestrel::board::Bus;
using kestrel::board::Port;
using kestrel::board::Ports;
using kestrel::test::ScriptedInput;

namespace {

TEST(InsertSort, SortsAscendingInPlace) {
  struct Case {
    const char* what;
    std::vector<int> in;
    unsigned char size;
    std::vector<int> out;
  };
  const Case cases[] = {
      {"size 0 leaves the array", {3, 2, 1}, 0, {3, 2, 1}},
      {"size 1 leaves the array", {3, 2, 1}, 1, {3, 2, 1}},
      {"three with an outlier", {700, 20, 710}, 3, {20, 700, 710}},
      {"reversed", {5, 4, 3, 2, 1}, 5, {1, 2, 3, 4, 5}},
      {"equal values", {2, 1, 2, 1}, 4, {1, 1, 2, 2}},
      {"only the first size elements", {9, 8, 7, 1}, 3, {7, 8, 9, 1}},
      {"negative values", {0, -5, 1023, -1}, 4, {-5, -1, 0, 1023}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> a = c.in;
    insert_sort(a.data(), c.size);
    EXPECT_EQ(a, c.out);
  }
}

TEST(InsertSort, HandlesTheLargestSizeItsCounterAllows) {
  std::vector<int> a(255);
  for (int i = 0; i < 255; ++i) a[static_cast<std::size_t>(i)] = 255 - i;
  insert_sort(a.data(), 255);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(a[static_cast<std::size_t>(i)], i + 1);
}

TEST(SetTSPoint, StoresTheThreeFields) {
  TSPoint p{1, 2, 3};
  setTSPoint(&p, -7, 1023, -32768);
  EXPECT_EQ(p.x, -7);
  EXPECT_EQ(p.y, 1023);
  EXPECT_EQ(p.z, -32768);
}

// Codes in conversion order: three of Y+ (X phase), three of X- (Y phase), z1 (X-), z2 (Y+).
struct ReadingCase {
  const char* what;
  std::vector<int> codes;
  int x, y, z;
};

TEST(GetPoint, PositionsAndPressureFollowFromTheEightConversions) {
  const ReadingCase cases[] = {
      {"the median keeps one outlier out", {700, 20, 710, 500, 500, 500, 400, 600}, 323, 523, 41},
      {"an outlier above is ignored too", {10, 1000, 12, 7, 1023, 5, 400, 400}, 1011, 1016, 0},
      {"full scale gives position 0", {1023, 1023, 1023, 1023, 1023, 1023, 500, 500}, 0, 0, 0},
      {"zero gives position 1023", {0, 0, 0, 0, 0, 0, 500, 500}, 1023, 1023, 0},
      {"z1 = 0 with z2 > 0 and x > 0: +inf saturates, low 16 bits -1",
       {500, 500, 500, 500, 500, 500, 0, 100}, 523, 523, -1},
      {"z1 = 0 and z2 = 0: NaN gives 0", {500, 500, 500, 500, 500, 500, 0, 0}, 523, 523, 0},
      {"z1 = 0 and x = 0: NaN gives 0", {1023, 1023, 1023, 500, 500, 500, 0, 100}, 0, 523, 0},
      {"z2 < z1 gives a negative estimate", {500, 500, 500, 500, 500, 500, 600, 300}, 523, 523, -67},
      {"65 600 is stored as 64", {64, 64, 64, 500, 500, 500, 3, 793}, 959, 523, 64},
      {"100 000 is stored as -31 072", {376, 376, 376, 500, 500, 500, 1, 596}, 647, 523, -31072},
      {"a firm press", {400, 401, 399, 600, 600, 600, 200, 500}, 623, 423, 242},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    configureADC();
    ScriptedInput input(board, {&board.pins().a(0), &board.pins().a(1)}, c.codes);
    TSPoint p{};
    getPoint(&p);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.z, c.z);
  }
}

struct Access {
  std::uint32_t pa;
  std::uint32_t value;
  bool operator==(const Access&) const = default;
};
Access a(const char* name, std::uint32_t value) { return {Bus::address_of(name), value}; }

TEST(GetPoint, DrivesOnlyItsFourPinsThroughSetAndClearInPhaseOrder) {
  Board board;
  configureADC();
  // RA2 (the display's reset line) an output driven high, as the display driver leaves it.
  TRISACLR = 0x04;
  LATASET = 0x04;
  std::vector<Access> port_writes;
  int conversions_seen = 0;
  board.set_access_observer([&](std::uint32_t pa, bool write, std::uint32_t value) {
    if (!write) return;
    if (pa == Bus::address_of("AD1CON1SET") && value == 2) {
      port_writes.push_back({0, static_cast<std::uint32_t>(++conversions_seen)});
    } else if (pa >= Bus::address_of("ANSELA") && pa < Bus::address_of("ANSELB")) {
      port_writes.push_back({pa, value});
    }
  });
  TSPoint p{};
  getPoint(&p);
  board.set_access_observer(nullptr);

  auto conv = [](std::uint32_t n) { return Access{0, n}; };
  const std::vector<Access> expected = {
      // X phase
      a("TRISASET", 0x08), a("ANSELACLR", 0x08), a("TRISASET", 0x02), a("ANSELASET", 0x02),
      a("LATACLR", 0x0A), a("TRISACLR", 0x11), a("ANSELACLR", 0x11), a("LATASET", 0x10),
      a("LATACLR", 0x01), conv(1), conv(2), conv(3),
      // Y phase
      a("TRISASET", 0x10), a("ANSELACLR", 0x10), a("TRISASET", 0x01), a("ANSELASET", 0x01),
      a("LATACLR", 0x10), a("TRISACLR", 0x0A), a("ANSELACLR", 0x0A), a("LATASET", 0x02),
      a("LATACLR", 0x08), conv(4), conv(5), conv(6),
      // pressure
      a("TRISACLR", 0x10), a("ANSELACLR", 0x10), a("LATACLR", 0x10), a("LATASET", 0x08),
      a("LATACLR", 0x02), a("TRISASET", 0x02), a("ANSELASET", 0x02), conv(7), conv(8),
  };
  EXPECT_EQ(port_writes, expected);

  // Left as the last phase set them; RA2 untouched.
  const auto& ra = board.device<Ports>().registers(Port::A);
  EXPECT_EQ(ra.tris & 0x1F, 0x03u) << "RA0, RA1 inputs; RA2, RA3, RA4 outputs";
  EXPECT_EQ(ra.ansel & 0x03, 0x03u);
  EXPECT_TRUE(board.pins().a(3).driven_by_chip());
  EXPECT_TRUE(board.pins().a(3).level());
  EXPECT_TRUE(board.pins().a(4).driven_by_chip());
  EXPECT_FALSE(board.pins().a(4).level());
  EXPECT_TRUE(board.pins().a(2).driven_by_chip());
  EXPECT_TRUE(board.pins().a(2).level());
}

}  // namespace
