// The emulated speed of each image: its executable run with --elf through its default scenario,
// natively for comparison, and as the ELF for 20 s in which nothing happens to the board,
// reported as simulated seconds per wall second. A benchmark, not a test: run bin/emulator_bench by hand (after
// ./kestrel target); docs/benchmarks.md keeps its figures.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

const std::string kBin = KESTREL_BIN_DIR;
const std::string kChipImages = KESTREL_CHIP_IMAGES;

struct Figures {
  double simulated_s = 0;
  double wall_s = 0;
  double instructions = 0;
  double skipped_s = 0;
};

bool run(const std::string& image, const std::vector<std::string>& args, Figures& figures) {
  const auto dir = std::filesystem::temp_directory_path() / ("kestrel-emulator-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "docs");  // ventaro's default scenario writes there
  std::ofstream(dir / "quiet.yaml") << "- delay: 20s\n";
  std::string command = "cd '" + dir.string() + "' && '" + kBin + "/" + image + "' --report r.json";
  for (const auto& a : args) command += " '" + a + "'";
  command += " >/dev/null 2>err.txt";
  const int status = std::system(command.c_str());
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ok) {
    std::ifstream in(dir / "r.json");
    const auto report = nlohmann::json::parse(in);
    figures.simulated_s = report["sim_time_s"].get<double>();
    figures.wall_s = report["wall_time_s"].get<double>();
    if (report.contains("emulation")) {
      figures.instructions = report["emulation"]["instructions"].get<double>();
      figures.skipped_s = report["emulation"]["skipped_s"].get<double>();
    }
  } else {
    std::ifstream in(dir / "err.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::fprintf(stderr, "%s %s: failed: %s\n", image.c_str(), args.empty() ? "" : args[0].c_str(), text.str().c_str());
  }
  std::filesystem::remove_all(dir);
  return ok;
}

}  // namespace

int main() {
  std::printf("%-8s %-28s %10s %8s %10s %12s %10s\n", "image", "run", "simulated", "wall", "sim s/s",
              "instr/wall s", "skipped");
  for (const std::string image : {"ventaro", "hopwick", "corvale"}) {
    if (!std::filesystem::exists(kBin + "/" + image) || !std::filesystem::exists(kChipImages + "/" + image + ".elf")) {
      std::printf("%-8s (not built: needs bin/%s and the chip build's %s.elf)\n", image.c_str(), image.c_str(),
                  image.c_str());
      continue;
    }
    struct Row {
      const char* what;
      std::vector<std::string> args;
    };
    for (const Row& row : {Row{"native, default scenario", {}}, Row{"ELF, default scenario", {"--elf"}},
                           Row{"ELF, 20 s left to itself", {"--elf", "--scenario", "quiet.yaml"}}}) {
      Figures f;
      if (!run(image, row.args, f)) continue;
      std::printf("%-8s %-28s %9.1fs %7.2fs %9.1fx %12.3g %9.1fs\n", image.c_str(), row.what, f.simulated_s, f.wall_s,
                  f.simulated_s / f.wall_s, f.instructions / f.wall_s, f.skipped_s);
    }
  }
  return 0;
}
