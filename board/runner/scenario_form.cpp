#include "board/runner/scenario_form.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "board/runner/errors.h"

namespace kestrel::runner {
namespace {

// A scenario file is text a person writes: a few kilobytes. The cap keeps a wrong file (a
// device, a disk image) from filling memory.
constexpr std::size_t kMaxScenarioBytes = 8u << 20;
// Nodes of the document looked at, aliases counted each time they are used: far beyond any
// scenario, short of an alias bomb.
constexpr std::size_t kMaxNodes = 1u << 20;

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

// A key of a map is a plain value, once per map; `where` names the step in messages.
void check_key(const YAML::Node& key, std::set<std::string>& seen, const std::string& path,
               const std::string& where) {
  if (!key.IsScalar()) {
    throw InputError(at(path, key) + where + ": a key is a plain word such as 'text', found " +
                     (key.IsSequence() ? "a list" : key.IsMap() ? "a map" : "nothing"));
  }
  if (!seen.insert(key.Scalar()).second) {
    throw InputError(at(path, key) + where + ": the key '" + key.Scalar() + "' is given twice");
  }
}

// Every key of every map below `node` is a plain value, once per map.
void check_keys(const YAML::Node& node, const std::string& path, const std::string& where, std::size_t& nodes) {
  if (++nodes > kMaxNodes) {
    throw InputError(at(path, node) + where + ": the scenario holds more than " + std::to_string(kMaxNodes) +
                     " values (counting each use of an alias)");
  }
  if (node.IsSequence()) {
    for (const YAML::Node& item : node) check_keys(item, path, where, nodes);
    return;
  }
  if (!node.IsMap()) return;
  std::set<std::string> seen;
  for (const auto& entry : node) {
    check_key(entry.first, seen, path, where);
    check_keys(entry.second, path, where, nodes);
  }
}

void check_steps(const YAML::Node& steps, const std::string& path, std::size_t& nodes) {
  std::size_t index = 0;
  for (const YAML::Node& item : steps) check_keys(item, path, ": step " + std::to_string(++index), nodes);
}

}  // namespace

std::string read_scenario_text(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw InputError("--scenario " + path + ": is a folder, not a scenario file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("--scenario " + path + ": cannot read the file");
  std::string text;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScenarioBytes) {
      throw InputError("--scenario " + path + ": larger than " + std::to_string(kMaxScenarioBytes >> 20) +
                       " MB; a scenario is a text file of steps");
    }
  }
  if (in.bad()) throw InputError("--scenario " + path + ": cannot read the file");
  return text;
}

ScenarioForm parse_scenario_form(const std::string& text, const std::string& path) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw InputError(path + ":" + std::to_string(e.mark.line + 1) + ":" +
                     std::to_string(e.mark.column + 1) + ": not valid YAML: " + e.msg);
  }
  if (!root.IsDefined() || root.IsNull()) {
    throw InputError(path + ": the scenario has no steps (it is a list such as '- delay: 500ms')");
  }
  std::size_t nodes = 0;
  ScenarioForm form;
  if (root.IsSequence()) {
    check_steps(root, path, nodes);
    form.steps = root;
    return form;
  }
  if (!root.IsMap()) throw InputError(at(path, root) + ": " + kShapes);
  std::set<std::string> seen;
  for (const auto& entry : root) {
    check_key(entry.first, seen, path, "");
    const std::string& key = entry.first.Scalar();
    if (key == "name") {
      form.name = text_of(path, entry.second, "name");
    } else if (key == "image") {
      form.image = text_of(path, entry.second, "image");
    } else if (key == "steps") {
      if (!entry.second.IsSequence()) {
        throw InputError(at(path, entry.second) +
                         ": 'steps' is a list of steps, such as '- delay: 500ms'");
      }
      check_steps(entry.second, path, nodes);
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

ScenarioForm read_scenario_form(const std::string& path) {
  return parse_scenario_form(read_scenario_text(path), path);
}

}  // namespace kestrel::runner
