// What the window's X tests need around the image: an X server of their own (Xvfb), the X
// tools that drive and photograph the window (xdotool, ImageMagick's import), processes
// started in the background, and PNG pictures read back.
//
// Waiting here is on the wall clock (a window appearing, a process ending), with generous
// limits; what the tests assert is what the run did in simulated time and what it wrote.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::testing {

// 8-bit RGB, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
  }
};
// Reads a PNG file; nullopt when it cannot.
std::optional<Picture> load_png(const std::string& path);

// The programs the X tests use that are not on this machine ("" when all are).
std::string missing_x_tools();

// A program running in the background, with its output in files.
class Process {
 public:
  // Starts argv[0] (looked up on PATH) in folder `dir` with the environment `env` (name to
  // value; a name mapped to nullopt is removed), standard output and error to `out` and `err`.
  Process(const std::vector<std::string>& argv, const std::string& dir,
          const std::map<std::string, std::optional<std::string>>& env, const std::string& out,
          const std::string& err);
  ~Process();  // kills it if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit code once it has ended, waiting up to `seconds`; nullopt if it still runs.
  std::optional<int> wait(double seconds);
  bool running();
  void kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// Runs a program to its end (at most `seconds`) and returns its exit code and standard output.
struct ToolResult {
  int code = -1;
  std::string out;
};
ToolResult run_tool(const std::vector<std::string>& argv, const std::string& display, double seconds = 20);

// An X server for one test.
class XServer {
 public:
  // Starts Xvfb on a display it picks itself; nullptr, with the reason in `why_not`, when it
  // cannot.
  static std::unique_ptr<XServer> start(const std::string& log, std::string* why_not);
  ~XServer();
  const std::string& display() const { return display_; }

  // The window whose title is `title`, waiting up to `seconds` for it; "" when none appears.
  std::string find_window(const std::string& title, double seconds = 20) const;
  // Real X input through XTEST: a press of the left button at window pixel (x, y) held for
  // `hold` seconds; keys by their X names ("space", "Escape", "w") after giving the window the
  // input focus.
  bool click(const std::string& window, int x, int y, double hold = 0.15) const;
  // The left button pressed at window pixel (x, y) and left down, or let go where it is.
  bool button_down(const std::string& window, int x, int y) const;
  bool button_up() const;
  bool keys(const std::string& window, const std::vector<std::string>& names) const;
  // A photograph of the window (ImageMagick's import).
  std::optional<Picture> photograph(const std::string& window, const std::string& path) const;

 private:
  explicit XServer(std::unique_ptr<Process> process, std::string display)
      : process_(std::move(process)), display_(std::move(display)) {}
  std::unique_ptr<Process> process_;
  std::string display_;
};

}  // namespace kestrel::testing
