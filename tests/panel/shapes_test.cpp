// Shapes drawn through the real SPI driver onto the panel model, read back from its memory in
// the landscape coordinates they were drawn in.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "panel_rig.h"

using namespace panel_test;

namespace {

using Pixels = std::set<std::pair<int, int>>;

constexpr std::uint16_t kInk = 0xFFE0;
constexpr std::uint16_t kPaper = 0x0010;

class Shapes : public ::testing::Test {
 protected:
  Shapes() { rig.start(3); }
  void clear() { tft_fillScreen(0); }
  Pixels ink() const { return rig.pixels_of(kInk); }

  PanelRig rig;
};

TEST_F(Shapes, RadiusZeroGivesTheCentreOrNothing) {
  tft_drawCircle(50, 60, 0, kInk);
  EXPECT_EQ(ink(), (Pixels{{50, 60}}));
  clear();
  tft_fillCircle(50, 60, 0, kInk);
  EXPECT_EQ(ink(), (Pixels{{50, 60}}));
  clear();
  tft_drawCircleHelper(50, 60, 0, 0xF, kInk);
  EXPECT_TRUE(ink().empty());
}

TEST_F(Shapes, CirclesAreSymmetricAndTheDiscFillsBetweenTheOutline) {
  for (int r : {1, 2, 5, 13, 40}) {
    SCOPED_TRACE(r);
    clear();
    tft_drawCircle(160, 120, static_cast<int16_t>(r), kInk);
    const Pixels outline = ink();
    for (const auto& [x, y] : outline) {
      EXPECT_TRUE(outline.count({320 - x, y}) && outline.count({x, 240 - y}) &&
                  outline.count({160 + (y - 120), 120 + (x - 160)}))
          << "(" << x << ", " << y << ") lacks its mirror images";
      EXPECT_LE(std::abs(x - 160), r);
      EXPECT_LE(std::abs(y - 120), r);
    }
    EXPECT_TRUE(outline.count({160 + r, 120}) && outline.count({160, 120 - r}));

    // The filled disc is exactly the columns between the outline's top and bottom pixels.
    std::map<int, std::pair<int, int>> extent;
    for (const auto& [x, y] : outline) {
      auto [it, fresh] = extent.try_emplace(x, y, y);
      it->second.first = std::min(it->second.first, y);
      it->second.second = std::max(it->second.second, y);
    }
    Pixels expected;
    for (const auto& [x, span] : extent) {
      for (int y = span.first; y <= span.second; ++y) expected.insert({x, y});
    }
    clear();
    tft_fillCircle(160, 120, static_cast<int16_t>(r), kInk);
    EXPECT_EQ(ink(), expected);
  }
}

TEST_F(Shapes, CornerArcsAreTheQuartersOfTheCircle) {
  tft_drawCircle(100, 100, 9, kInk);
  Pixels circle = ink();
  // Without the four axis points, the circle is the union of its quarters.
  for (auto p : {std::pair{109, 100}, {91, 100}, {100, 109}, {100, 91}}) circle.erase(p);
  Pixels quarters;
  const struct {
    std::uint8_t bit;
    int sx, sy;
  } corners[] = {{0x1, -1, -1}, {0x2, 1, -1}, {0x4, 1, 1}, {0x8, -1, 1}};
  for (const auto& c : corners) {
    SCOPED_TRACE(static_cast<int>(c.bit));
    clear();
    tft_drawCircleHelper(100, 100, 9, c.bit, kInk);
    const Pixels arc = ink();
    for (const auto& [x, y] : arc) {
      EXPECT_GE((x - 100) * c.sx, 0);
      EXPECT_GE((y - 100) * c.sy, 0);
    }
    quarters.insert(arc.begin(), arc.end());
  }
  EXPECT_EQ(quarters, circle);
}

TEST_F(Shapes, LinesAreTheSameBothWaysAndStepAlongTheirLongerAxis) {
  struct Case {
    int x0, y0, x1, y1;
  };
  const Case cases[] = {{10, 10, 10, 10}, {10, 10, 60, 10}, {10, 10, 10, 60}, {10, 10, 60, 30},
                        {10, 10, 30, 60}, {10, 10, 50, 50}, {10, 60, 50, 20}, {5, 200, 300, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
    clear();
    tft_drawLine(static_cast<int16_t>(c.x0), static_cast<int16_t>(c.y0), static_cast<int16_t>(c.x1),
                 static_cast<int16_t>(c.y1), kInk);
    const Pixels forward = ink();
    clear();
    tft_drawLine(static_cast<int16_t>(c.x1), static_cast<int16_t>(c.y1), static_cast<int16_t>(c.x0),
                 static_cast<int16_t>(c.y0), kInk);
    EXPECT_EQ(ink(), forward);
    EXPECT_TRUE(forward.count({c.x0, c.y0}) && forward.count({c.x1, c.y1}));
    // One pixel per step of the longer axis (x at exactly 45 degrees).
    const int dx = std::abs(c.x1 - c.x0);
    const int dy = std::abs(c.y1 - c.y0);
    EXPECT_EQ(forward.size(), static_cast<std::size_t>(std::max(dx, dy) + 1));
    std::set<int> steps;
    for (const auto& [x, y] : forward) steps.insert(dy > dx ? y : x);
    EXPECT_EQ(steps.size(), forward.size());
  }
}

TEST_F(Shapes, ALineThatLeavesThePanelShowsItsVisiblePartOnly) {
  tft_drawLine(-20, 100, 20, 100, kInk);
  Pixels expected;
  for (int x = 0; x <= 20; ++x) expected.insert({x, 100});
  EXPECT_EQ(ink(), expected);
}

TEST_F(Shapes, RectangleOutlinesWithOneRowOrColumn) {
  struct Case {
    int x, y, w, h;
    std::size_t count;
  };
  const Case cases[] = {{10, 10, 5, 4, 14}, {10, 10, 1, 6, 6}, {10, 10, 6, 1, 6}, {10, 10, 1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    clear();
    tft_drawRect(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), static_cast<int16_t>(c.w),
                 static_cast<int16_t>(c.h), kInk);
    const Pixels drawn = ink();
    EXPECT_EQ(drawn.size(), c.count);
    for (const auto& [x, y] : drawn) {
      EXPECT_TRUE(x == c.x || x == c.x + c.w - 1 || y == c.y || y == c.y + c.h - 1);
    }
  }
}

TEST_F(Shapes, RoundedRectanglesCutTheirCornersAndKeepTheirBox) {
  for (int r : {0, 1, 4, 9}) {
    SCOPED_TRACE(r);
    clear();
    tft_fillRoundRect(20, 30, 60, 25, static_cast<int16_t>(r), kInk);
    const Pixels filled = ink();
    clear();
    tft_drawRoundRect(20, 30, 60, 25, static_cast<int16_t>(r), kInk);
    const Pixels outline = ink();
    for (const auto& p : outline) EXPECT_TRUE(filled.count(p)) << p.first << "," << p.second;
    for (const auto& [x, y] : filled) {
      EXPECT_TRUE(x >= 20 && x < 80 && y >= 30 && y < 55);
      EXPECT_TRUE(filled.count({99 - x, y}) && filled.count({x, 84 - y})) << "symmetric";
    }
    // The middle row and column are full; any radius cuts the corner pixel.
    for (int x = 20; x < 80; ++x) EXPECT_TRUE(filled.count({x, 42}));
    for (int y = 30; y < 55; ++y) EXPECT_TRUE(filled.count({50, y}));
    EXPECT_EQ(filled.count({20, 30}) == 1, r == 0);
    if (r == 0) {
      EXPECT_EQ(filled.size(), 60u * 25u);
    }
  }
}

TEST_F(Shapes, TrianglesOnOneRowAreOneSpanWhateverTheVertexOrder) {
  const int xs[] = {40, 10, 25};
  int order[] = {0, 1, 2};
  do {
    clear();
    tft_fillTriangle(static_cast<int16_t>(xs[order[0]]), 50, static_cast<int16_t>(xs[order[1]]), 50,
                     static_cast<int16_t>(xs[order[2]]), 50, kInk);
    Pixels expected;
    for (int x = 10; x <= 40; ++x) expected.insert({x, 50});
    EXPECT_EQ(ink(), expected);
  } while (std::next_permutation(order, order + 3));
}

TEST_F(Shapes, FilledTrianglesAreOneSpanPerRowIncludingTheFlatEdges) {
  struct Case {
    const char* name;
    int x0, y0, x1, y1, x2, y2;
    int flat_row, flat_from, flat_to;  // a row that must be exactly this span (-1: none)
  };
  const Case cases[] = {
      {"flat bottom", 50, 10, 20, 60, 90, 60, 60, 20, 90},
      {"flat top", 20, 10, 90, 10, 50, 60, 10, 20, 90},
      {"flat top, vertices given bottom first", 50, 60, 90, 10, 20, 10, 10, 20, 90},
      {"general", 10, 100, 200, 20, 120, 230, -1, 0, 0},
      {"thin", 100, 10, 101, 200, 102, 11, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    tft_fillTriangle(static_cast<int16_t>(c.x0), static_cast<int16_t>(c.y0), static_cast<int16_t>(c.x1),
                     static_cast<int16_t>(c.y1), static_cast<int16_t>(c.x2), static_cast<int16_t>(c.y2), kInk);
    const Pixels filled = ink();
    std::map<int, std::vector<int>> rows;
    for (const auto& [x, y] : filled) rows[y].push_back(x);
    const int top = std::min({c.y0, c.y1, c.y2});
    const int bottom = std::max({c.y0, c.y1, c.y2});
    EXPECT_EQ(rows.begin()->first, top);
    EXPECT_EQ(rows.rbegin()->first, bottom);
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(bottom - top + 1));
    for (const auto& [y, xs] : rows) {
      EXPECT_EQ(xs.back() - xs.front() + 1, static_cast<int>(xs.size())) << "row " << y << " is one span";
    }
    for (auto v : {std::pair{c.x0, c.y0}, {c.x1, c.y1}, {c.x2, c.y2}}) EXPECT_TRUE(filled.count(v));
    if (c.flat_row >= 0) {
      EXPECT_EQ(rows[c.flat_row].front(), c.flat_from);
      EXPECT_EQ(rows[c.flat_row].back(), c.flat_to);
    }
  }
}

TEST_F(Shapes, BitmapsPlotSetBitsMostSignificantFirstAndLeaveClearBitsAlone) {
  tft_fillRect(0, 0, 40, 10, kPaper);
  // 10 pixels wide: two bytes a row; the second byte's six low bits lie outside the image.
  const std::uint8_t bitmap[] = {0b10000001, 0b01111111,  // row 0: columns 0, 7, 9
                                 0b00000000, 0b10111111,  // row 1: column 8
                                 0b11111111, 0b11000000}; // row 2: all ten
  tft_drawBitmap(3, 2, bitmap, 10, 3, kInk);
  Pixels expected = {{3, 2}, {10, 2}, {12, 2}, {11, 3}};
  for (int i = 0; i < 10; ++i) expected.insert({3 + i, 4});
  EXPECT_EQ(ink(), expected);
  EXPECT_EQ(rig.pixels_of(kPaper).size(), 400u - expected.size()) << "clear bits keep the paper";
}

}  // namespace
