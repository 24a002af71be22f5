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

// Reads and parses `path`. Throws InputError naming the file (and line) when it cannot be
// read, is not YAML, is empty, or is neither shape.
ScenarioForm read_scenario_form(const std::string& path);

}  // namespace kestrel::runner
