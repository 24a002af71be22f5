// set: {part: fan, ...}, the fan's settings for the set step (step_set.h).
//
//   - set: {part: fan, rpm: 1000}          hold the fan at exactly 1000 rpm from now
//   - set: {part: fan, rpm: 2000.213356198} fractional speeds too: captures 4687 ticks apart
//   - set: {part: fan, rpm: 0}             stop it: no more tachometer edges
//   - set: {part: fan, follow: true}       follow its drive again, from the speed it has
//
// Exactly one of rpm and follow; rpm from 0 to 100000. A negative or non-numeric speed, an
// unknown key, or a board without a fan is refused when the scenario is loaded, naming the
// file, the line and the step.
#include <limits>
#include <string>

#include "board/parts/fan.h"
#include "board/runner/step_set.h"

namespace kestrel::runner {
namespace {

constexpr double kMaxRpm = 100000.0;

KESTREL_PART_SETTER("fan", [](const StepArgs& args) -> PartSetting {
  args.expect_keys({"part"}, {"rpm", "follow"});
  const bool has_rpm = args.has("rpm");
  if (has_rpm == args.has("follow")) {
    args.error("give exactly one of 'rpm' (hold the fan at that speed) and 'follow: true' (let it "
               "follow its drive)");
  }
  board::Fan* fan = args.board().find_part<board::Fan>();
  if (fan == nullptr) args.error("this board has no fan");

  if (has_rpm) {
    const YAML::Node& node = args.value()["rpm"];
    const std::string text = args.text(node);
    if (!text.empty() && text[0] == '-') {
      args.error_at(node, "a fan's speed cannot be negative, found '" + text + "' (rpm: 0 stops it)");
    }
    const double rpm = args.number(node, 0.0, std::numeric_limits<double>::max());
    if (rpm > kMaxRpm) {
      args.error_at(node, "'" + text + "' rpm is more than a fan on this board can turn (at most 100000)");
    }
    return [fan, rpm](StepContext&) { fan->hold(rpm); };
  }
  const YAML::Node& node = args.value()["follow"];
  if (!args.boolean(node)) {
    args.error_at(node, "'follow' can only be true; to hold the fan at a speed, give 'rpm'");
  }
  return [fan](StepContext&) { fan->follow(); };
});

}  // namespace
}  // namespace kestrel::runner
