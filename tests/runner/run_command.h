// Runs a program as a user runs it, and collects its exit code and what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace kestrel::testing {

inline std::string shell_quote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct CommandResult {
  int code;
  std::string out;
  std::string err;
};

// Runs `program` with `args`: in the folder `cwd` (the test's own when empty), with `input` on
// standard input (nothing when empty). The output goes through files in `dir`.
inline CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                                 const TempDir& dir, const std::string& cwd = "",
                                 const std::string& input = "") {
  std::string command = cwd.empty() ? "" : "cd " + shell_quote(cwd) + " && ";
  command += shell_quote(program);
  for (const auto& a : args) command += " " + shell_quote(a);
  command += " <" + shell_quote(input.empty() ? "/dev/null" : dir.write(".stdin", input));
  command += " >" + shell_quote(dir.file(".stdout")) + " 2>" + shell_quote(dir.file(".stderr"));
  const int status = std::system(command.c_str());
  CommandResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, TempDir::read(dir.file(".stdout")),
                  TempDir::read(dir.file(".stderr"))};
  std::filesystem::remove(dir.file(".stdout"));
  std::filesystem::remove(dir.file(".stderr"));
  std::filesystem::remove(dir.file(".stdin"));
  return r;
}

}  // namespace kestrel::testing
