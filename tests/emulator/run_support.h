// Running the images' executables from the emulator tests: in a folder of their own, with the
// exit code, standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace kestrel::emulator_test {

using kestrel::testing::TempDir;

const std::string kBin = KESTREL_BIN_DIR;
const std::string kChipImages = KESTREL_CHIP_IMAGES;

inline std::string quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Result {
  int code;
  std::string out;
  std::string err;
};

// Runs bin/IMAGE with `args` in the folder `cwd` (created if need be).
inline Result run_image(const std::string& image, const std::vector<std::string>& args, const std::string& cwd) {
  std::filesystem::create_directories(cwd);
  std::string command = "cd " + quote(cwd) + " && " + quote(kBin + "/" + image);
  for (const auto& a : args) command += " " + quote(a);
  command += " >.stdout 2>.stderr";
  const int status = std::system(command.c_str());
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, TempDir::read(cwd + "/.stdout"),
           TempDir::read(cwd + "/.stderr")};
  std::filesystem::remove(cwd + "/.stdout");
  std::filesystem::remove(cwd + "/.stderr");
  return r;
}

inline std::string chip_image(const std::string& image) { return kChipImages + "/" + image + ".elf"; }

// Why a test that needs `image` natively and as its chip ELF cannot run, or empty.
inline std::string missing(const std::string& image) {
  if (!std::filesystem::exists(kBin + "/" + image)) return "no " + kBin + "/" + image + " in this build";
  if (!std::filesystem::exists(chip_image(image))) {
    return "no " + chip_image(image) + " (./kestrel target, or ./kestrel test, builds the chip images)";
  }
  return "";
}

inline nlohmann::json load(const std::string& path) { return nlohmann::json::parse(TempDir::read(path)); }

}  // namespace kestrel::emulator_test
