#include "board/runner/scenario_form.h"

#include <fstream>
#include <sstream>

#include "board/runner/errors.h"

namespace kestrel::runner {
namespace {

constexpr const char* kShapes =
    "a scenario is a list of steps, such as '- delay: 500ms', or a map of name, image and steps";

std::string at(const std::string& path, const YAML::Node& node) {
  return path + ":" + std::to_string(node.Mark().line + 1);
}

std::string text_of(const std::string& path, const YAML::Node& value, const char* key) {
  if (!value.IsScalar() || value.Scalar().empty()) {
    throw InputError(at(path, value) + ": '" + key + "' is a name, such as '" + key +
                     (std::string(key) == "image" ? ": ventaro'" : ": fan spins up'"));
  }
  return value.Scalar();
}

}  // namespace

ScenarioForm read_scenario_form(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw InputError("--scenario " + path + ": cannot read the file");
  std::stringstream text;
  text << in.rdbuf();

  YAML::Node root;
  try {
    root = YAML::Load(text.str());
  } catch (const YAML::ParserException& e) {
    throw InputError(path + ":" + std::to_string(e.mark.line + 1) + ":" +
                     std::to_string(e.mark.column + 1) + ": not valid YAML: " + e.msg);
  }
  if (!root.IsDefined() || root.IsNull()) {
    throw InputError(path + ": the scenario has no steps (it is a list such as '- delay: 500ms')");
  }
  ScenarioForm form;
  if (root.IsSequence()) {
    form.steps = root;
    return form;
  }
  if (!root.IsMap()) throw InputError(at(path, root) + ": " + kShapes);
  for (const auto& entry : root) {
    const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "?";
    if (key == "name") {
      form.name = text_of(path, entry.second, "name");
    } else if (key == "image") {
      form.image = text_of(path, entry.second, "image");
    } else if (key == "steps") {
      if (!entry.second.IsSequence()) {
        throw InputError(at(path, entry.second) +
                         ": 'steps' is a list of steps, such as '- delay: 500ms'");
      }
      form.steps = entry.second;
    } else {
      throw InputError(at(path, entry.first) + ": " + kShapes + "; found the key '" + key + "'");
    }
  }
  if (!form.steps.IsDefined() || form.steps.size() == 0) {
    throw InputError(at(path, root) + ": the scenario has no steps ('steps' is a list such as '- delay: 500ms')");
  }
  return form;
}

}  // namespace kestrel::runner
