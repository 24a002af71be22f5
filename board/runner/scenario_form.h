// The two shapes of a scenario file, read before any step is:
//
//   - delay: 500ms                 a plain list of steps
//   - screenshot: after.png
//
//   name: fan spins up             a map: the scenario's name, the image it runs on, its steps
//   image: ventaro                 (name and image may be left out; steps may not)
//   steps:
//     - delay: 500ms
//
// The runner reads it to run the steps (scenario.cpp) and to refuse a scenario written for
// another image; ./kestrel check (board/check) reads it to know which image runs each file.
#pragma once

#include <string>

#include <yaml-cpp/yaml.h>

namespace kestrel::runner {

struct ScenarioForm {
  std::string name;   // empty when the file gives none
  std::string image;  // empty when the file gives none
  YAML::Node steps;   // the list of steps
};

// The text of the scenario file `path`. Throws InputError when it cannot be read, is a folder
// or is larger than a scenario can be.
std::string read_scenario_text(const std::string& path);
// Parses `text`, the content of `path` (which names it in messages). Throws InputError naming
// the file, line and step when it is not YAML, is empty, is neither shape, or has a key that is
// not a plain value or is given twice in one map.
ScenarioForm parse_scenario_form(const std::string& text, const std::string& path);
// Both of the above.
ScenarioForm read_scenario_form(const std::string& path);

}  // namespace kestrel::runner
