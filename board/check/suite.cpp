#include "board/check/suite.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

#include "board/runner/errors.h"
#include "board/runner/scenario_form.h"

namespace kestrel::check {
namespace {

namespace fs = std::filesystem;
using runner::InputError;

bool is_scenario(const fs::path& path) {
  return path.extension() == ".yaml" || path.extension() == ".yml";
}

// The path as a user reads it: relative to the current folder when it is inside it.
std::string shown(const fs::path& path) {
  const fs::path absolute = fs::weakly_canonical(fs::absolute(path));
  const fs::path relative = absolute.lexically_relative(fs::current_path());
  if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
  return absolute.generic_string();
}

bool known(const std::vector<std::string>& images, const std::string& name) {
  return std::find(images.begin(), images.end(), name) != images.end();
}

std::string list(const std::vector<std::string>& images) {
  std::string text;
  for (const std::string& image : images) text += (text.empty() ? "" : ", ") + image;
  return text;
}

}  // namespace

std::vector<std::string> find_scenario_files(const std::vector<std::string>& arguments) {
  std::set<std::string> files;
  for (const std::string& argument : arguments) {
    std::error_code error;
    const fs::file_status status = fs::status(argument, error);
    if (fs::is_regular_file(status)) {
      files.insert(shown(argument));
    } else if (fs::is_directory(status)) {
      std::size_t found = 0;
      for (const auto& entry : fs::recursive_directory_iterator(argument)) {
        if (entry.is_regular_file() && is_scenario(entry.path())) {
          files.insert(shown(entry.path()));
          ++found;
        }
      }
      if (found == 0) throw InputError(argument + ": no scenario (*.yaml, *.yml) in this folder");
    } else {
      throw InputError(argument + ": no such file or folder");
    }
  }
  return {files.begin(), files.end()};
}

ScenarioFile read_scenario_file(const std::string& path, const std::vector<std::string>& images) {
  const runner::ScenarioForm form = runner::read_scenario_form(path);
  ScenarioFile file;
  file.path = path;
  file.absolute = fs::absolute(path).lexically_normal().string();
  file.name = form.name.empty() ? path : form.name;
  const fs::path p(path);
  const std::string folder = fs::absolute(p).parent_path().filename().string();
  if (!form.image.empty()) {
    file.image = form.image;
  } else if (known(images, folder)) {
    file.image = folder;
  } else if (known(images, p.stem().string())) {
    file.image = p.stem().string();
  } else {
    throw InputError(path + ": which image runs this scenario? Give the file the map form with "
                     "'image: NAME' and its steps under 'steps:', name the file IMAGE.yaml, or put "
                     "it in a folder named after the image (images: " + list(images) + ")");
  }
  if (!known(images, file.image)) {
    throw InputError(path + ": unknown image '" + file.image + "' (images: " + list(images) + ")");
  }
  return file;
}

std::optional<Shard> parse_shard(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  Shard shard;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [k_end, k_error] = std::from_chars(begin, begin + slash, shard.index);
  auto [n_end, n_error] = std::from_chars(begin + slash + 1, end, shard.count);
  if (k_error != std::errc() || k_end != begin + slash || n_error != std::errc() || n_end != end ||
      slash == 0 || shard.count < 1 || shard.index < 1 || shard.index > shard.count) {
    return std::nullopt;
  }
  return shard;
}

std::vector<std::string> shard_of(const std::vector<std::string>& files, const Shard& shard) {
  std::vector<std::string> share;
  for (std::size_t i = static_cast<std::size_t>(shard.index - 1); i < files.size();
       i += static_cast<std::size_t>(shard.count)) {
    share.push_back(files[i]);
  }
  return share;
}

}  // namespace kestrel::check
