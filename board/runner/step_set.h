// set: a value on the board from outside the chip, at this moment of the run.
//
// An analog pin, by its channel (AN0 ... AN11) or its port name (RB15): the analog source wired
// to that pin (a potentiometer, a sensor, a battery divider: board/parts/analog_source.h) is
// given a voltage, or the voltage that converts to a count of the 10-bit ADC (the middle of that
// count's band), fixed or ramped linearly over a duration and then held. The step is complete
// at once; a ramp goes on while the following steps run.
//
//   - set: {pin: AN9, volts: 1.2}
//   - set: {pin: AN9, counts: 512}
//   - set: {pin: AN11, volts: {from: 0.5, to: 3.0, over: 2s}}
//   - set: {pin: AN9, counts: {from: 0, to: 1023, over: 500ms}}
//
// A part, by its name: the step is handed to the setter that the part's own file registers,
// so a part gains its `set` keys without editing this step.
//
//   - set: {part: fan, rpm: 1200}
//
//   // In the part's runner file, e.g. board/runner/step_set_fan.cpp:
//   KESTREL_PART_SETTER("fan", [](const kestrel::runner::StepArgs& args) {
//     args.expect_keys({"part"}, {"rpm", "follow"});   // check everything before the run
//     const double rpm = args.number(args.value()["rpm"], 0, 20000);
//     return kestrel::runner::PartSetting([rpm](kestrel::runner::StepContext& ctx) {
//       ctx.board().find_part<kestrel::board::Fan>()->hold_rpm(rpm);
//     });
//   });
//
// Like a step factory, a setter checks its keys and values when the scenario is loaded and
// reports bad input with args.error(...) (file, line, step); the setting it returns runs when
// the step starts, and the step is then complete.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "board/runner/registration.h"
#include "board/runner/scenario_step.h"

namespace kestrel::runner {

using PartSetting = std::function<void(StepContext& ctx)>;
using PartSetterFactory = std::function<PartSetting(const StepArgs& args)>;

struct PartSetterRegistration {
  PartSetterRegistration(std::string_view part, PartSetterFactory factory);
};

// The setter registered for a part name, or nullptr; and every registered name, in order.
const PartSetterFactory* find_part_setter(std::string_view part);
std::string part_setters();

}  // namespace kestrel::runner

#define KESTREL_PART_SETTER(PART, ...)                                                        \
  static const ::kestrel::runner::PartSetterRegistration KESTREL_RUNNER_UNIQUE(kestrel_setter_)( \
      PART, __VA_ARGS__)
