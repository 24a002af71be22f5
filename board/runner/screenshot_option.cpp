// --screenshot FILE.png: a picture of the panel when the run has ended.
// --panel-view mounted|glass: how pictures of the panel are turned (this option's and the
// screenshot step's): mounted, 320 x 240 as the board is built in (the default), or the raw
// glass, 240 x 320 in portrait.
#include <string>

#include <CLI/CLI.hpp>

#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/output_file.h"
#include "board/runner/run.h"
#include "board/runner/screenshot.h"

namespace kestrel::runner {
namespace {

class ScreenshotOption : public RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    app.add_option("--screenshot", path_, "write a PNG picture of the panel when the run ends")
        ->type_name("FILE.png");
    app.add_option("--panel-view", view_text_,
                   "how panel pictures are turned: mounted (320 x 240, default) or glass (240 x 320)")
        ->type_name("VIEW");
  }

  void before_run(Run& run) override {
    board::PanelView view = board::PanelView::Mounted;
    if (!view_text_.empty() && !parse_panel_view(view_text_, view)) {
      throw InputError("--panel-view: '" + view_text_ + "' is not a view (mounted or glass)");
    }
    set_panel_view(run, view);
    if (path_.empty()) return;
    run.files().add_output(path_, "--screenshot");
    if (find_panel(run.board()) == nullptr) {
      throw InputError("--screenshot: the " + run.image().name + " board has no panel");
    }
  }

  void after_run(Run& run) override {
    if (path_.empty()) return;
    write_screenshot(path_, *find_panel(run.board()), panel_view(run));
  }

 private:
  std::string path_;
  std::string view_text_;
};

KESTREL_RUNNER_OPTION("screenshot", ScreenshotOption);

}  // namespace
}  // namespace kestrel::runner
