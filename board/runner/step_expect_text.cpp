// expect-text: {text: "...", x: X, y: Y, size: S, color: C}. Checks that the panel shows the
// text at this moment, read back from the panel's memory through the font (screen_text.h),
// in the coordinates the firmware draws in (the mounted 320 x 240 screen). x and y give the
// top-left corner of the first character cell; without them the whole screen is searched.
// Without size every size is tried, without color the colour drawn there is taken. `tolerance`
// (default 0) is how many pixels of each character's cell may differ from its glyph. A failure
// says what the screen shows at that place (or where it came closest), and for a character
// that reads as no glyph, the glyph it is nearest and where its pixels differ.
//
//   - expect-text: {text: "RPM", x: 10, y: 30, size: 2, color: 0xFFFF}
//   - expect-text: {text: "1500.00", x: 150, y: 20, size: 2, tolerance: 1}
//   - expect-text: {text: "Hits"}
//   - expect-text: "GAME OVER"
#include <memory>
#include <string>

#include "board/runner/run.h"
#include "board/runner/scenario_step.h"
#include "board/runner/screen_text.h"
#include "board/runner/screenshot.h"

namespace kestrel::runner {
namespace {

class ExpectText : public Step {
 public:
  explicit ExpectText(TextQuery query) : query_(std::move(query)) {}

  Status start(StepContext& ctx) override {
    const board::Ili9341& panel = *find_panel(ctx.board());
    const ScreenText screen(panel.picture(board::PanelView::Mounted));
    const TextResult result = screen.find(query_);
    if (!result.found) {
      std::string expected = "expected " + quoted(query_.text);
      if (query_.x) expected += " at (" + std::to_string(*query_.x) + ", " + std::to_string(*query_.y) + ")";
      if (query_.size) expected += ", size " + std::to_string(*query_.size);
      if (query_.color) expected += ", color " + rgb565_text(*query_.color);
      if (query_.tolerance > 0) expected += ", tolerance " + std::to_string(query_.tolerance);
      ctx.fail(expected + "; " + result.found_instead);
    }
    return Status::Done;
  }

 private:
  TextQuery query_;
};

KESTREL_SCENARIO_STEP("expect-text", [](const StepArgs& args) {
  if (find_panel(args.board()) == nullptr) args.error("this board has no panel to read text from");
  const int width = board::Ili9341::kRows;     // the mounted screen: 320 x 240
  const int height = board::Ili9341::kColumns;
  TextQuery query;
  const YAML::Node& value = args.value();
  if (value.IsScalar()) {
    query.text = args.text(value);
  } else {
    args.expect_keys({"text"}, {"x", "y", "size", "color", "tolerance"});
    query.text = args.text(value["text"]);
    if (args.has("x") != args.has("y")) args.error("give both x and y, or neither (to search the screen)");
    if (args.has("x")) {
      query.x = static_cast<int>(args.integer(value["x"], 0, width - 1));
      query.y = static_cast<int>(args.integer(value["y"], 0, height - 1));
    }
    if (args.has("size")) query.size = static_cast<int>(args.integer(value["size"], 1, height / 8));
    if (args.has("color")) query.color = static_cast<std::uint16_t>(args.integer(value["color"], 0, 0xFFFF));
    if (args.has("tolerance")) query.tolerance = static_cast<int>(args.integer(value["tolerance"], 0, 6L * 8 * (height / 8) * (height / 8)));
  }
  if (query.text.empty()) args.error("the text is empty");
  if (!query.color && query.text.find_first_not_of(' ') == std::string::npos) {
    args.error("a text of spaces only needs a color to look for");
  }
  const ScreenText blank(board::PanelPicture{width, height, {}});
  const int size = query.size.value_or(1);
  if (blank.largest_size(query.text) < size) {
    args.error(quoted(query.text) + " at size " + std::to_string(size) + " is wider than the " +
               std::to_string(width) + " x " + std::to_string(height) + " screen");
  }
  if (query.x && !blank.fits(query.text, *query.x, *query.y, size)) {
    const long needed_w = (6L * static_cast<long>(query.text.size()) - 1) * size;
    args.error(quoted(query.text) + " at size " + std::to_string(size) + " needs " + std::to_string(needed_w) +
               " x " + std::to_string(8 * size) + " pixels and does not fit on the " + std::to_string(width) +
               " x " + std::to_string(height) + " screen from (" + std::to_string(*query.x) + ", " +
               std::to_string(*query.y) + ")");
  }
  return std::make_unique<ExpectText>(std::move(query));
});

}  // namespace
}  // namespace kestrel::runner
