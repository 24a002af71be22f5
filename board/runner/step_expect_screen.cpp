// expect-screen: {file: REF.png, region: [x, y, w, h], tolerance: N}. Compares the panel as a
// viewer sees it (turned as --panel-view says, mounted by default) with a reference picture:
// the whole screen, or the region of w x h pixels from (x, y). The reference is a picture of
// the region (w x h), or of the whole screen (the region is then cut from it); a path that is
// not absolute is taken from the scenario file's folder. Up to `tolerance` pixels (default 0)
// may differ.
//
// On a mismatch the run fails, naming how many pixels differ and the box that holds them, and
// writes a difference picture into the current folder, REF-diff.png: the region as shown, dimmed,
// with every differing pixel in magenta.
//
// With --update-references the step rewrites the reference with what the panel shows (the
// region's picture) instead of comparing, for a deliberate change; the run says which it wrote.
//
//   - expect-screen: {file: ventaro-values.png, region: [150, 20, 84, 16]}
//   - expect-screen: {file: whole-screen.png, tolerance: 10}
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/output_file.h"
#include "board/runner/run.h"
#include "board/runner/scenario_step.h"
#include "board/runner/screenshot.h"

namespace kestrel::runner {
namespace {

struct Region {
  int x = 0, y = 0, width = 0, height = 0;
  std::string text() const {
    return "[" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
           std::to_string(height) + "]";
  }
};

// Whether a run was given --update-references, by its Run (set before the run starts).
bool& updating(const Run& run) {
  static std::map<const Run*, bool> runs;
  return runs[&run];
}

class UpdateReferencesOption : public RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    app.add_flag("--update-references", update_,
                 "expect-screen steps rewrite their reference pictures instead of comparing");
  }
  void before_run(Run& run) override { updating(run) = update_; }

 private:
  bool update_ = false;
};
KESTREL_RUNNER_OPTION("update-references", UpdateReferencesOption);

SeenPicture cut(const SeenPicture& picture, const Region& region) {
  SeenPicture out{region.width, region.height, {}};
  out.rgb.reserve(static_cast<std::size_t>(region.width) * static_cast<std::size_t>(region.height) * 3);
  for (int y = region.y; y < region.y + region.height; ++y) {
    const auto row = picture.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * picture.width + region.x) * 3;
    out.rgb.insert(out.rgb.end(), row, row + static_cast<std::ptrdiff_t>(region.width) * 3);
  }
  return out;
}

class ExpectScreen : public Step {
 public:
  ExpectScreen(std::string reference, std::string shown_name, std::optional<Region> region, long tolerance)
      : reference_(std::move(reference)), shown_name_(std::move(shown_name)), region_(region), tolerance_(tolerance) {}

  Status start(StepContext& ctx) override {
    // The reference may be a screenshot step's picture, still being written.
    ctx.run().finish_outputs();
    const SeenPicture screen = seen_picture(*find_panel(ctx.board()), panel_view(ctx.run()));
    const Region region = region_.value_or(Region{0, 0, screen.width, screen.height});
    if (region.x + region.width > screen.width || region.y + region.height > screen.height) {
      ctx.fail("the region " + region.text() + " does not fit on the " + std::to_string(screen.width) + " x " +
               std::to_string(screen.height) + " screen");
      return Status::Done;
    }
    const SeenPicture shown = cut(screen, region);
    if (updating(ctx.run())) {
      try {
        write_file_atomically(reference_, encode_png(shown));
      } catch (const InputError& e) {
        ctx.fail(e.what());
        return Status::Done;
      }
      std::cerr << ctx.run().image().name << ": " << ctx.origin().where() << ": wrote the reference " << reference_
                << '\n';
      return Status::Done;
    }
    std::string error;
    std::optional<SeenPicture> expected = read_png(reference_, error);
    if (!expected) {
      ctx.fail("cannot read the reference " + reference_ + " (" + error +
               "); --update-references writes it from the panel");
      return Status::Done;
    }
    if (expected->width == screen.width && expected->height == screen.height && region_) {
      expected = cut(*expected, region);
    }
    if (expected->width != region.width || expected->height != region.height) {
      ctx.fail("the reference " + reference_ + " is " + std::to_string(expected->width) + " x " +
               std::to_string(expected->height) + ", the region " + region.text() + " is " +
               std::to_string(region.width) + " x " + std::to_string(region.height));
      return Status::Done;
    }
    compare(ctx, shown, *expected, region);
    return Status::Done;
  }

 private:
  static std::size_t pixel_at(const SeenPicture& p, int x, int y) {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) * 3;
  }
  static bool same_pixel(const SeenPicture& a, const SeenPicture& b, std::size_t at) {
    return std::equal(a.rgb.begin() + at, a.rgb.begin() + at + 3, b.rgb.begin() + at);
  }
  // The difference picture of a failed comparison: the shown picture dimmed, with the pixels
  // that differ in magenta.
  static SeenPicture difference(const SeenPicture& shown, const SeenPicture& expected) {
    SeenPicture diff{shown.width, shown.height, std::vector<std::uint8_t>(shown.rgb.size())};
    for (std::size_t at = 0; at < shown.rgb.size(); at += 3) {
      const bool same = same_pixel(shown, expected, at);
      for (std::size_t c = 0; c < 3; ++c) {
        diff.rgb[at + c] = same ? static_cast<std::uint8_t>(shown.rgb[at + c] / 3) : (c == 1 ? 0 : 255);
      }
    }
    return diff;
  }

  void compare(StepContext& ctx, const SeenPicture& shown, const SeenPicture& expected, const Region& region) {
    long differing = 0;
    int left = region.width, top = region.height, right = -1, bottom = -1;
    for (int y = 0; y < shown.height; ++y) {
      for (int x = 0; x < shown.width; ++x) {
        if (same_pixel(shown, expected, pixel_at(shown, x, y))) continue;
        ++differing;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
    }
    if (differing <= tolerance_) return;
    const std::string diff_path = std::filesystem::path(reference_).stem().string() + "-diff.png";
    std::string wrote = "; difference picture: " + diff_path;
    try {
      write_file_atomically(diff_path, encode_png(difference(shown, expected)));
    } catch (const InputError& e) {
      wrote = "; no difference picture: " + std::string(e.what());
    }
    const Region box{region.x + left, region.y + top, right - left + 1, bottom - top + 1};
    ctx.fail(std::to_string(differing) + (differing == 1 ? " pixel differs" : " pixels differ") + " from " +
             shown_name_ + (tolerance_ > 0 ? " (tolerance " + std::to_string(tolerance_) + ")" : "") +
             ", within " + box.text() + " (x, y, w, h)" + wrote);
  }

  std::string reference_;   // the path as opened
  std::string shown_name_;  // as the scenario gives it
  std::optional<Region> region_;
  long tolerance_;
};

KESTREL_SCENARIO_STEP("expect-screen", [](const StepArgs& args) {
  if (find_panel(args.board()) == nullptr) args.error("this board has no panel to compare");
  args.expect_keys({"file"}, {"region", "tolerance"});
  const YAML::Node& value = args.value();
  const std::string file = args.text(value["file"]);
  if (file.empty()) args.error_at(value["file"], "the file is empty: give the reference picture's path");
  std::filesystem::path reference(file);
  if (reference.is_relative()) reference = std::filesystem::path(args.origin().file).parent_path() / reference;
  std::optional<Region> region;
  if (args.has("region")) {
    const YAML::Node& r = value["region"];
    if (!r.IsSequence() || r.size() != 4) args.error_at(r, "region is [x, y, w, h], e.g. [150, 20, 84, 16]");
    constexpr int kLargest = board::Ili9341::kRows;  // the longer side of either view
    region = Region{static_cast<int>(args.integer(r[0], 0, kLargest - 1)), static_cast<int>(args.integer(r[1], 0, kLargest - 1)),
                    static_cast<int>(args.integer(r[2], 1, kLargest)), static_cast<int>(args.integer(r[3], 1, kLargest))};
  }
  const long tolerance = args.has("tolerance") ? static_cast<long>(args.integer(value["tolerance"], 0, 320 * 240)) : 0;
  return std::make_unique<ExpectScreen>(reference.string(), file, region, tolerance);
});

}  // namespace
}  // namespace kestrel::runner
