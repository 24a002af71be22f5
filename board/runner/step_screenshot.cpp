// screenshot: FILE.png. A picture of the panel at this moment of the run, turned as
// --panel-view says (mounted unless it says glass). The file's folder must exist and be
// writable; a scenario that names one that is not is refused before the run.
//
//   - screenshot: after-start.png
#include <memory>
#include <string>

#include "board/runner/errors.h"
#include "board/runner/output_file.h"
#include "board/runner/run.h"
#include "board/runner/scenario_step.h"
#include "board/runner/screenshot.h"

namespace kestrel::runner {
namespace {

class Screenshot : public Step {
 public:
  explicit Screenshot(std::string path) : path_(std::move(path)) {}

  // The picture is the panel's memory now; it is encoded and written while the run goes on. A
  // file that cannot be written is bad input (exit 2), not a failed expectation: the run says
  // so when it has ended.
  Status start(StepContext& ctx) override {
    write_screenshot_later(ctx.run(), path_, ctx.origin().where(), *find_panel(ctx.board()), panel_view(ctx.run()));
    return Status::Done;
  }

 private:
  std::string path_;
};

KESTREL_SCENARIO_STEP("screenshot", [](const StepArgs& args) {
  const std::string path = args.text(args.value());
  try {
    args.run().files().add_output(path, "a screenshot step");
  } catch (const InputError& e) {
    args.error(e.what());
  }
  if (find_panel(args.board()) == nullptr) args.error("this board has no panel to take a picture of");
  return std::make_unique<Screenshot>(path);
});

}  // namespace
}  // namespace kestrel::runner
