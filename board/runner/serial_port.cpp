#include "board/runner/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "board/runner/errors.h"
#include "board/runner/output_file.h"
#include "board/runner/run.h"
#include "board/runner/window_pacing.h"

namespace kestrel::runner {
namespace {

// --- signals: Ctrl-C ends a paced run; the terminal is given back on every way out ---------

volatile sig_atomic_t g_interrupts = 0;
// The terminal standard input was on before raw mode, and raw mode, for the signal handlers.
struct termios g_saved_tty;
struct termios g_raw_tty;
volatile sig_atomic_t g_tty_saved = 0;

// The signals that end the process by default, each of which gives the terminal back first
// (SIGINT ends a paced run by itself; SIGKILL and SIGSTOP cannot be caught).
constexpr std::array<int, 14> kFatalSignals = {SIGTERM, SIGHUP,  SIGQUIT, SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,
                                               SIGILL,  SIGTRAP, SIGSYS,  SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};
// What each of them did before (a sanitizer's handler, say), to hand the signal on to.
struct sigaction g_old_fatal[kFatalSignals.size()];
struct sigaction g_old_stop;
struct sigaction g_old_continue;

void restore_tty_now() {
  if (g_tty_saved) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
}

// Raw mode again, unless the run continues in the background (setting the terminal from there
// would stop it again).
void raw_tty_again() {
  if (!g_tty_saved) return;
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  if (foreground < 0 || foreground == getpgrp()) tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_tty);
}

void on_interrupt(int) {
  g_interrupts = g_interrupts + 1;
  if (g_interrupts >= 2) {  // a second Ctrl-C: the run did not get to end by itself
    restore_tty_now();
    _exit(130);
  }
}

// Gives the terminal back, then lets the signal do what it did before: a fault the kernel
// raised happens again when the handler returns, a signal sent is sent again.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  restore_tty_now();
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (kFatalSignals[i] == sig) sigaction(sig, &g_old_fatal[i], nullptr);
  }
  if (info == nullptr || info->si_code <= 0) raise(sig);
  errno = saved_errno;
}

// Ctrl-Z: the terminal as it was while the run is stopped, raw again when it continues.
void on_stop(int) {
  const int saved_errno = errno;
  restore_tty_now();
  struct sigaction stop = {};
  stop.sa_handler = SIG_DFL;
  struct sigaction mine;
  sigaction(SIGTSTP, &stop, &mine);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  raw_tty_again();
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  raw_tty_again();
  errno = saved_errno;
}

void catch_terminal_signals() {
  struct sigaction fatal = {};
  fatal.sa_sigaction = on_fatal_signal;
  fatal.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&fatal.sa_mask);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &fatal, &g_old_fatal[i]);
  struct sigaction stop = {};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, &g_old_stop);
  struct sigaction resume = {};
  resume.sa_handler = on_continue;
  sigemptyset(&resume.sa_mask);
  sigaction(SIGCONT, &resume, &g_old_continue);
}

void release_terminal_signals() {
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &g_old_fatal[i], nullptr);
  sigaction(SIGTSTP, &g_old_stop, nullptr);
  sigaction(SIGCONT, &g_old_continue, nullptr);
}

std::string error_text() { return std::strerror(errno); }

// Reads what `fd` has now, without waiting. Sets `ended` at end of file.
std::string read_available(int fd, bool& ended) {
  std::string bytes;
  if (fd < 0 || ended) return bytes;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP))) return bytes;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buffer) return bytes;
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EIO)) return bytes;  // a pty with no program on it
    ended = true;
    return bytes;
  }
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads (a closed pipe, a full pseudo-terminal): dropped
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// --- stdio -------------------------------------------------------------------------------

class StdioEndpoint : public SerialEndpoint {
 public:
  explicit StdioEndpoint(const std::string& image) {
    if (isatty(STDIN_FILENO)) {
      if (tcgetattr(STDIN_FILENO, &g_saved_tty) != 0) {
        throw InputError("--serial stdio: cannot read the terminal's settings: " + error_text());
      }
      struct termios raw = g_saved_tty;
      cfmakeraw(&raw);
      raw.c_lflag |= ISIG;  // Ctrl-C still ends the run
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      g_raw_tty = raw;
      g_tty_saved = 1;
      catch_terminal_signals();
      std::cerr << image << ": serial port on this terminal (115200 8N1); Ctrl-C ends the run\r"
                << std::endl;
      if (tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_tty) != 0) {
        restore();
        throw InputError("--serial stdio: cannot put the terminal in raw mode: " + error_text());
      }
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~StdioEndpoint() override {
    restore();
    sigaction(SIGPIPE, &old_pipe_, nullptr);
  }

  bool interactive() const override { return true; }
  std::string poll_input() override { return read_available(STDIN_FILENO, input_ended_); }
  void output(std::uint8_t byte) override {
    const char c = static_cast<char>(byte);
    write_all(STDOUT_FILENO, &c, 1);
  }
  void finish(const board::SerialAdapter&) override { restore(); }

 private:
  void restore() {
    if (!g_tty_saved) return;
    restore_tty_now();
    g_tty_saved = 0;
    release_terminal_signals();
  }

  bool input_ended_ = false;
  struct sigaction old_pipe_ = {};
};

// --- pty ---------------------------------------------------------------------------------

class PtyEndpoint : public SerialEndpoint {
 public:
  explicit PtyEndpoint(const std::string& image) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) throw InputError("--serial pty: cannot open a pseudo-terminal: " + error_text());
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) fail("cannot unlock the pseudo-terminal");
    const char* name = ptsname(master_);
    if (name == nullptr) fail("the pseudo-terminal has no name");
    path_ = name;
    // The port's own hold on the terminal end: the line stays up while programs come and go,
    // and it starts raw, so nothing echoes or edits before a program sets its own mode.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) fail("cannot open " + path_);
    struct termios raw;
    if (tcgetattr(slave_, &raw) == 0) {
      cfmakeraw(&raw);
      cfsetispeed(&raw, B115200);
      cfsetospeed(&raw, B115200);
      tcsetattr(slave_, TCSANOW, &raw);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::cerr << image << ": serial port on " << path_
              << " (115200 8N1; e.g. picocom -b 115200 " << path_ << "); Ctrl-C ends the run" << std::endl;
  }
  ~PtyEndpoint() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  bool interactive() const override { return true; }
  std::string poll_input() override {
    bool ended = false;  // the port never ends: programs may attach again
    return read_available(master_, ended);
  }
  void output(std::uint8_t byte) override {
    const char c = static_cast<char>(byte);
    write_all(master_, &c, 1);
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    const std::string reason = what + ": " + error_text();
    if (master_ >= 0) close(master_);
    master_ = -1;
    throw InputError("--serial pty: " + reason);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// --- file --------------------------------------------------------------------------------

class FileEndpoint : public SerialEndpoint {
 public:
  FileEndpoint(std::string path, Run& run) : path_(std::move(path)) { run.files().add_output(path_, "--serial"); }
  bool interactive() const override { return false; }
  void finish(const board::SerialAdapter& adapter) override {
    write_file_atomically(path_, adapter.received());
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<SerialEndpoint> open_serial_endpoint(const std::string& endpoint, Run& run) {
  if (endpoint.empty()) throw InputError("--serial: give stdio, pty or a file name");
  if (endpoint == "stdio") return std::make_unique<StdioEndpoint>(run.image().name);
  if (endpoint == "pty") return std::make_unique<PtyEndpoint>(run.image().name);
  return std::make_unique<FileEndpoint>(endpoint, run);
}

WallClockPacer::WallClockPacer(Run& run, std::function<void()> step)
    : run_(run), step_(std::move(step)), event_([this] { tick(); }) {}

WallClockPacer::~WallClockPacer() { signal(SIGINT, SIG_DFL); }

void WallClockPacer::stop() { run_.board().scheduler().cancel(event_); }

void WallClockPacer::start() {
  g_interrupts = 0;
  signal(SIGINT, on_interrupt);
  sim_start_ = run_.now();
  wall_start_ = std::chrono::steady_clock::now();
  run_.board().scheduler().schedule(event_, sim_start_ + kStep);
}

void WallClockPacer::tick() {
  if (g_interrupts == 0) {
    const board::Cycles elapsed = run_.now() - sim_start_;
    const auto target = wall_start_ + std::chrono::nanoseconds(elapsed * (1'000'000'000 / board::kSystemHz));
    // A window paces the run itself (pause, steps, speed): then this pacer only polls.
    if (!window_paces(run_) && std::chrono::steady_clock::now() < target) {
      std::this_thread::sleep_until(target);
    }
    step_();
  }
  if (g_interrupts != 0) {
    run_.end_now();
    return;
  }
  run_.board().scheduler().schedule(event_, run_.now() + kStep);
}

}  // namespace kestrel::runner
