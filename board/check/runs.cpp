#include "board/check/runs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

extern char** environ;

namespace kestrel::check {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return "";
  const std::size_t begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1));
}

// Starts IMAGE --scenario FILE --report report.json in `folder`, its standard output and error
// into files there.
pid_t start(const ScenarioFile& file, const RunSettings& settings, const std::string& folder) {
  std::vector<std::string> args = {settings.bin_dir + "/" + file.image, "--scenario", file.absolute,
                                   "--report", "report.json"};
  args.insert(args.end(), settings.image_options.begin(), settings.image_options.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(args[0] + ": cannot start: " + std::strerror(error));
  return pid;
}

RunResult collect(const ScenarioFile& file, const std::string& folder, int status) {
  RunResult r;
  r.stderr_text = read_text(fs::path(folder) / "stderr.txt");
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) r.outputs.push_back(entry.path().string());
  }
  std::sort(r.outputs.begin(), r.outputs.end());
  if (!WIFEXITED(status)) {
    r.verdict = RunResult::Verdict::kBoardError;
    r.message = "the run ended on signal " + std::to_string(WTERMSIG(status));
    return r;
  }
  r.exit_code = WEXITSTATUS(status);
  const fs::path report_path = fs::path(folder) / "report.json";
  nlohmann::json report;
  if (fs::exists(report_path)) {
    try {
      report = nlohmann::json::parse(read_text(report_path));
    } catch (const nlohmann::json::exception& e) {
      report = nlohmann::json();
    }
  }
  if (report.is_object()) {
    r.sim_time_s = report.value("sim_time_s", 0.0);
    const std::string outcome = report.value("outcome", "");
    if (outcome == "failed") r.message = report.value("failure", "");
    if (outcome == "error") r.message = report.value("error", "");
  }
  switch (r.exit_code) {
    case 0: r.verdict = RunResult::Verdict::kPassed; break;
    case 1: r.verdict = RunResult::Verdict::kFailed; break;
    case 3: r.verdict = RunResult::Verdict::kBoardError; break;
    default: r.verdict = RunResult::Verdict::kBadInput; break;
  }
  if (r.message.empty() && r.verdict != RunResult::Verdict::kPassed) {
    // No report (bad input writes nothing): the run's own last word on standard error.
    r.message = last_line(r.stderr_text);
    const std::string image_prefix = file.image + ": ";
    if (r.message.rfind(image_prefix, 0) == 0) r.message = r.message.substr(image_prefix.size());
  }
  // The message names the scenario by its absolute path; the line it is printed on says which
  // file it is.
  const std::string prefix = file.absolute + ":";
  if (r.message.rfind(prefix, 0) == 0) r.message = "line " + r.message.substr(prefix.size());
  return r;
}

}  // namespace

std::string run_folder(const std::string& outputs_dir, const ScenarioFile& file) {
  fs::path relative;
  for (const fs::path& part : fs::path(file.path).lexically_normal()) {
    if (part == "/" || part.empty()) continue;
    relative /= part == ".." ? fs::path("up") : part;
  }
  relative.replace_extension();
  return (fs::path(outputs_dir) / relative).string();
}

std::vector<RunResult> run_all(const std::vector<ScenarioFile>& files, const RunSettings& settings,
                               const std::function<void(std::size_t, const RunResult&)>& on_result) {
  std::vector<RunResult> results(files.size());
  std::vector<bool> finished(files.size(), false);
  struct Running {
    std::size_t index;
    std::string folder;
    std::chrono::steady_clock::time_point started;
  };
  std::map<pid_t, Running> running;
  std::size_t next = 0;
  std::size_t reported = 0;
  while (reported < files.size()) {
    while (next < files.size() && running.size() < settings.processes) {
      std::string folder = run_folder(settings.outputs_dir, files[next]);
      fs::remove_all(folder);
      fs::create_directories(folder);
      const auto started = std::chrono::steady_clock::now();
      const pid_t pid = start(files[next], settings, folder);
      running[pid] = Running{next, std::move(folder), started};
      ++next;
    }
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("waiting for the runs: ") + std::strerror(errno));
    }
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    const std::size_t index = it->second.index;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - it->second.started;
    results[index] = collect(files[index], it->second.folder, status);
    running.erase(it);
    results[index].wall_time_s = wall.count();
    finished[index] = true;
    while (reported < files.size() && finished[reported]) {
      on_result(reported, results[reported]);
      ++reported;
    }
  }
  return results;
}

}  // namespace kestrel::check
