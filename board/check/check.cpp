// ./kestrel check: runs many scenarios, each on the image it names, several at once; one line
// per scenario, a summary, JUnit XML for CI, and shares of the suite for parallel CI jobs.
//
//   kestrel-check [FILES or FOLDERS...] [-j N] [--junit FILE.xml] [--elf] [--shard K/N]
//                 [--outputs DIR] [--list-images]
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "board/check/junit.h"
#include "board/check/runs.h"
#include "board/check/suite.h"
#include "board/runner/errors.h"
#include "board/runner/output_file.h"

namespace {

namespace fs = std::filesystem;
using kestrel::check::RunResult;
using kestrel::check::ScenarioFile;
using kestrel::runner::InputError;

// The images this tree builds, from its CMake configuration (kestrel_image).
std::vector<std::string> images() {
  std::vector<std::string> names;
  std::string list = KESTREL_CHECK_IMAGES;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    const std::size_t end = std::min(list.find(',', begin), list.size());
    if (end > begin) names.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return names;
}

unsigned cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return 1;
}

std::string bin_dir() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : self.parent_path().string();
}

const char* verdict_word(RunResult::Verdict verdict) {
  switch (verdict) {
    case RunResult::Verdict::kPassed: return "pass";
    case RunResult::Verdict::kFailed: return "FAIL";
    case RunResult::Verdict::kBoardError: return "ERROR";
    case RunResult::Verdict::kBadInput: return "BAD";
  }
  return "BAD";
}

std::string padded(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

kestrel::junit::TestCase test_case(const ScenarioFile& file, const RunResult& r) {
  kestrel::junit::TestCase c;
  c.name = file.name;
  c.classname = file.image;
  c.file = file.path;
  c.time_s = r.wall_time_s;
  c.summary = file.image + " " + file.path + ": " + seconds(r.sim_time_s) + " of simulated time, exit " +
              std::to_string(r.exit_code);
  switch (r.verdict) {
    case RunResult::Verdict::kPassed: c.result = kestrel::junit::TestCase::Result::kPassed; break;
    case RunResult::Verdict::kFailed: c.result = kestrel::junit::TestCase::Result::kFailed; break;
    default: c.result = kestrel::junit::TestCase::Result::kError; break;
  }
  c.message = r.message;
  c.details = r.stderr_text;
  for (const std::string& output : r.outputs) c.outputs.push_back(fs::absolute(output).string());
  return c;
}

int check(int argc, char** argv) {
  CLI::App app{"Runs every scenario given (default: the scenarios/ folder), each on the image it "
               "names, several at once; one line per scenario and a summary.",
               "./kestrel check"};
  std::vector<std::string> arguments;
  std::string jobs_text;
  std::string junit;
  std::string shard_text;
  std::string outputs = "check-outputs";
  bool elf = false;
  bool list_images = false;
  app.add_option("scenarios", arguments, "scenario files, and folders to search for *.yaml and *.yml")
      ->type_name("FILES or FOLDERS");
  app.add_option("-j,--jobs", jobs_text, "runs at once (default: this machine's cores)")->type_name("N");
  app.add_option("--junit", junit, "write the results as JUnit XML (GitLab, Jenkins, GitHub)")
      ->type_name("FILE.xml");
  app.add_flag("--elf", elf, "run the chip's own images under emulation (IMAGE --elf)");
  app.add_option("--shard", shard_text,
                 "run the K-th of N equal shares of the scenarios (sorted by path: the 1st, "
                 "N+1-th, ... go to share 1)")
      ->type_name("K/N");
  app.add_option("--outputs", outputs, "the folder for each run's outputs (default check-outputs)")
      ->type_name("DIR");
  app.add_flag("--list-images", list_images, "print the images the scenarios need, and run nothing");
  app.footer(
      "The image of a scenario: its map form's 'image'; else the folder it is in, if named after\n"
      "an image; else the file's own name (scenarios/ventaro.yaml). Each run happens in\n"
      "DIR/PATH-OF-THE-SCENARIO/, with its report.json, stdout.txt, stderr.txt and outputs.\n"
      "Exit codes: 0 every scenario passed, 1 one failed, 3 one faulted (and none was bad input),\n"
      "2 bad input (options, or a scenario file that does not load).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    for (int i = 1; i < argc; ++i) {
      if (std::string(argv[i]) == "--list-images") return 0;
    }
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    throw InputError(std::string(e.what()) + " (./kestrel check --help lists the options)");
  }

  unsigned processes = cores();
  if (!jobs_text.empty()) {
    std::size_t used = 0;
    long value = -1;
    try {
      value = std::stol(jobs_text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != jobs_text.size() || value < 1 || value > 1024) {
      throw InputError("-j: '" + jobs_text + "' is not a number of processes (1 to 1024)");
    }
    processes = static_cast<unsigned>(value);
  }
  kestrel::check::Shard shard;
  if (!shard_text.empty()) {
    const auto parsed = kestrel::check::parse_shard(shard_text);
    if (!parsed) throw InputError("--shard: '" + shard_text + "' is not K/N with 1 <= K <= N, e.g. 2/4");
    shard = *parsed;
  }
  if (arguments.empty()) arguments.push_back(KESTREL_CHECK_DEFAULT_FOLDER);
  if (!junit.empty()) kestrel::runner::check_output_path(junit, "--junit");

  const std::vector<std::string> known = images();
  std::vector<ScenarioFile> files;
  for (const std::string& path : kestrel::check::shard_of(kestrel::check::find_scenario_files(arguments), shard)) {
    files.push_back(kestrel::check::read_scenario_file(path, known));
  }
  if (list_images) {
    std::set<std::string> needed;
    for (const ScenarioFile& file : files) needed.insert(file.image);
    for (const std::string& image : needed) std::cout << image << '\n';
    return 0;
  }
  kestrel::check::RunSettings settings;
  settings.bin_dir = bin_dir();
  settings.outputs_dir = outputs;
  settings.processes = processes;
  if (elf) settings.image_options.push_back("--elf");
  for (const ScenarioFile& file : files) {
    if (::access((settings.bin_dir + "/" + file.image).c_str(), X_OK) != 0) {
      throw InputError(file.path + ": the image " + file.image + " is not built in " + settings.bin_dir +
                       " (./kestrel check builds it)");
    }
  }
  std::error_code error;
  fs::create_directories(outputs, error);
  if (!fs::is_directory(outputs)) throw InputError("--outputs: " + outputs + " is not a folder that can be made");

  std::size_t image_width = 0;
  std::size_t path_width = 0;
  for (const ScenarioFile& file : files) {
    image_width = std::max(image_width, file.image.size());
    path_width = std::max(path_width, file.path.size());
  }
  const auto wall_start = std::chrono::steady_clock::now();
  const std::vector<RunResult> results =
      kestrel::check::run_all(files, settings, [&](std::size_t i, const RunResult& r) {
        std::string line = padded(verdict_word(r.verdict), 6) + padded(files[i].image, image_width + 2) +
                           padded(files[i].path, path_width + 2) + padded(seconds(r.sim_time_s), 12) +
                           "sim  " + padded(seconds(r.wall_time_s), 10) + "wall";
        if (!r.message.empty()) line += "  " + r.message;
        std::cout << line << std::endl;
      });
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;

  std::size_t counts[4] = {0, 0, 0, 0};
  for (const RunResult& r : results) ++counts[static_cast<int>(r.verdict)];
  std::string summary = std::to_string(files.size()) + (files.size() == 1 ? " scenario" : " scenarios") +
                        ": " + std::to_string(counts[0]) + " passed, " + std::to_string(counts[1]) +
                        " failed, " + std::to_string(counts[2]) + " board errors, " +
                        std::to_string(counts[3]) + " bad input";
  if (!shard_text.empty()) summary += " (shard " + shard_text + ")";
  summary += "; " + seconds(wall.count()) + " wall on " + std::to_string(processes) +
             (processes == 1 ? " process" : " processes") + "; outputs in " + outputs + "/";
  std::cout << summary << std::endl;

  if (!junit.empty()) {
    std::vector<kestrel::junit::TestCase> cases;
    for (std::size_t i = 0; i < files.size(); ++i) cases.push_back(test_case(files[i], results[i]));
    kestrel::runner::write_file_atomically(junit, kestrel::junit::to_xml("kestrel check", cases));
  }
  if (counts[3] > 0) return kestrel::runner::kExitBadInput;
  if (counts[2] > 0) return kestrel::runner::kExitBoardError;
  if (counts[1] > 0) return kestrel::runner::kExitExpectationFailed;
  return kestrel::runner::kExitCompleted;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return check(argc, argv);
  } catch (const InputError& e) {
    std::cerr << "kestrel check: " << e.what() << '\n';
    return kestrel::runner::kExitBadInput;
  } catch (const std::exception& e) {
    std::cerr << "kestrel check: " << e.what() << '\n';
    return kestrel::runner::kExitBoardError;
  }
}
