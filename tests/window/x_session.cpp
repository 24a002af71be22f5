#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kestrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (changes.count(name) == 0) out.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<Picture> load_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

std::string missing_x_tools() {
  std::string missing;
  for (const char* tool : {"Xvfb", "xdotool", "import"}) {
    if (!on_path(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
  }
  return missing;
}

Process::Process(const std::vector<std::string>& argv, const std::string& dir,
                 const std::map<std::string, std::optional<std::string>>& env, const std::string& out,
                 const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = environment(env);
  auto c_args = c_strings(args);
  auto c_vars = c_strings(vars);
  if (posix_spawnp(&pid_, c_args[0], &actions, nullptr, c_args.data(), c_vars.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() { kill(); }

std::optional<int> Process::wait(double seconds) {
  if (code_ || pid_ <= 0) return code_;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return code_;
    }
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Process::running() { return pid_ > 0 && !wait(0); }

void Process::kill() {
  // Politely first, so that an X server removes its lock file and socket.
  if (running()) {
    ::kill(pid_, SIGTERM);
    wait(3);
  }
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait(10);
  }
}

ToolResult run_tool(const std::vector<std::string>& argv, const std::string& display, double seconds) {
  char out_name[] = "/tmp/kestrel-x-tool-XXXXXX";
  const int fd = ::mkstemp(out_name);
  if (fd < 0) return {};
  ::close(fd);
  ToolResult result;
  {
    Process tool(argv, "", {{"DISPLAY", display}}, out_name, "/dev/null");
    result.code = tool.wait(seconds).value_or(-1);
  }
  std::ifstream in(out_name);
  std::stringstream text;
  text << in.rdbuf();
  result.out = text.str();
  std::remove(out_name);
  return result;
}

std::unique_ptr<XServer> XServer::start(const std::string& log, std::string* why_not) {
  // Xvfb writes the display number it chose to the descriptor given with -displayfd.
  int fds[2];
  if (::pipe(fds) != 0) {
    *why_not = "no pipe for Xvfb's -displayfd";
    return nullptr;
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  auto process = std::make_unique<Process>(
      std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               "2048x1536x24", "-nolisten", "tcp", "-noreset"},
      "", std::map<std::string, std::optional<std::string>>{}, "/dev/null", log);
  ::close(fds[1]);
  std::string number;
  const auto until = Clock::now() + std::chrono::seconds(15);
  while (process->started() && Clock::now() < until) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char c = 0;
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') break;
      number += c;
    }
    if (!process->running()) break;
  }
  ::close(fds[0]);
  if (number.empty() || !process->running()) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    *why_not = "Xvfb did not start: " + text.str().substr(0, 400);
    return nullptr;
  }
  return std::unique_ptr<XServer>(new XServer(std::move(process), ":" + number));
}

XServer::~XServer() = default;

std::string XServer::find_window(const std::string& title, double seconds) const {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    const ToolResult r = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, display_);
    if (r.code == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

bool XServer::click(const std::string& window, int x, int y, double hold) const {
  char hold_text[32];
  std::snprintf(hold_text, sizeof hold_text, "%.3f", hold);
  return run_tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                   "mousedown", "1", "sleep", hold_text, "mouseup", "1"},
                  display_)
             .code == 0;
}

bool XServer::button_down(const std::string& window, int x, int y) const {
  return run_tool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                   "mousedown", "1"},
                  display_)
             .code == 0;
}

bool XServer::button_up() const { return run_tool({"xdotool", "mouseup", "1"}, display_).code == 0; }

bool XServer::keys(const std::string& window, const std::vector<std::string>& names) const {
  if (run_tool({"xdotool", "windowfocus", "--sync", window}, display_).code != 0) return false;
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
  argv.insert(argv.end(), names.begin(), names.end());
  return run_tool(argv, display_).code == 0;
}

std::optional<Picture> XServer::photograph(const std::string& window, const std::string& path) const {
  if (run_tool({"import", "-window", window, "png24:" + path}, display_).code != 0) return std::nullopt;
  return load_png(path);
}

}  // namespace kestrel::testing
