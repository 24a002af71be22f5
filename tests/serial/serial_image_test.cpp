// serialecho run as a user runs it: scenarios that type and wait on the serial line, the
// report's uart2 section, transcripts, bad input, a trace of RB10 that sigrok-cli decodes, and
// the interactive ports: socat on the pseudo-terminal, and a terminal on standard input that
// Ctrl-C gives back as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_command.h"
#include "temp_dir.h"

namespace {

using kestrel::testing::TempDir;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kImage = KESTREL_SERIALECHO;
const std::string kScenarios = KESTREL_SERIAL_SCENARIOS;
const std::string kBanner = "\n\r..protothreads start..\n\r";


using Result = kestrel::testing::CommandResult;
using kestrel::testing::run_command;
using kestrel::testing::shell_quote;

Result serialecho(const std::vector<std::string>& args, const TempDir& dir) {
  return run_command(kImage, args, dir);
}

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

json load(const std::string& path) { return json::parse(TempDir::read(path)); }

// --expect-serial and --fail-serial: one-line checks of what UART2 sent, with or without a
// scenario; escapes in TEXT, and a bad one refused.
TEST(SerialEcho, ExpectAndFailSerialEndTheRunOnWhatUart2Sent) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string says;
    double ends_before_s;  // the run's end, in simulated seconds (0: not checked)
  } cases[] = {
      {"the expected banner ends the run as it is out", {"--expect-serial", "..protothreads start..\\n\\r"}, 0,
       "completed after 0.00", 0.003},
      {"an answer to a line the scenario typed", {"--scenario", kScenarios + "/echo.yaml", "--expect-serial", "<sp 1500>"},
       0, "UART2 sent \"<sp 1500>\" (--expect-serial), scenario ", 0},
      {"expected text never sent", {"--expect-serial", "<nothing>", "--for", "50ms"}, 1,
       "expectation failed after 0.05 s of simulated time: --expect-serial: UART2 did not send \"<nothing>\" in "
       "0.05 s; it sent \"\\n\\r..protothreads start..\\n\\r\"",
       0},
      {"text to fail on, sent", {"--fail-serial", "start"}, 1, "UART2 sent \"start\" at 0.00", 0.003},
      {"text to fail on, never sent", {"--fail-serial", "<nothing>", "--for", "50ms"}, 0,
       "completed after 0.05 s of simulated time", 0},
      {"a byte by its code", {"--expect-serial", "start..\\x0a"}, 0, "(--expect-serial)", 0.003},
      {"a bad escape", {"--expect-serial", "a\\q"}, 2, "--expect-serial: 'a\\q' has a bad escape at character 2", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--report", dir.file("r.json")});
    const Result r = serialecho(args, dir);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.ends_before_s > 0) {
      EXPECT_LT(load(dir.file("r.json"))["sim_time_s"].get<double>(), c.ends_before_s);
    }
  }
}

TEST(SerialEcho, AScenarioTypesALineAndWaitsForTheEchoAndTheAnswer) {
  TempDir dir;
  const Result r = serialecho({"--scenario", kScenarios + "/echo.yaml", "--report", dir.file("r.json")}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const json report = load(dir.file("r.json"));
  EXPECT_EQ(report["uart2"]["tx"], kBanner + "sp 1500\r\n<sp 1500>\r\n");
  EXPECT_EQ(report["uart2"]["rx_bytes"], 8);
  EXPECT_EQ(report["uart2"]["overruns"], 0);
  EXPECT_EQ(report["scenario"]["completed"], 5);
  EXPECT_EQ(r.out, "") << "the serial line is not the host's standard output";
}

TEST(SerialEcho, WriteSerialWithAGapLeavesThatMuchIdleLineBetweenFrames) {
  TempDir dir;
  const std::string scenario = dir.write("s.yaml",
                                         "- wait-serial: {text: \"..protothreads start..\\n\\r\", timeout: 5ms}\n"
                                         "- write-serial: {text: \"hi\\r\", gap: 5ms}\n");
  const Result r = serialecho({"--scenario", scenario, "--report", dir.file("r.json")}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const json report = load(dir.file("r.json"));
  EXPECT_EQ(report["uart2"]["rx_bytes"], 3);
  // The banner is in by about 2.27 ms; then three frames of 86.8 us with two gaps of 5 ms.
  const double end_ms = report["sim_time_s"].get<double>() * 1000;
  EXPECT_GT(end_ms, 2.2 + 3 * 0.0868 + 10);
  EXPECT_LT(end_ms, 2.3 + 3 * 0.0868 + 10);
}

TEST(SerialEcho, AWaitFailsAtItsTimeoutSayingWhereAndWhatCameInstead) {
  struct Case {
    const char* scenario;
    std::vector<std::string> in_message;
    std::string content = "";  // the scenario's text, written to the file first, if given
  };
  const std::string long_text(100000, 'x');
  const Case cases[] = {
      {"no_answer.yaml",
       {"no_answer.yaml:4: step 3 (wait-serial)", "\"goodbye\" not received within 0.02 s",
        // what came instead on one line, escaped as the serial options' TEXT is
        "received \"hello\\r\\n<hello>\\r\\n\""}},
      {"each_match_once.yaml", {"each_match_once.yaml:5: step 4 (wait-serial)", "\"<a>\" not received"}},
      // A long expected text is quoted by its start and its length.
      {"long.yaml", {"long.yaml:1: step 1 (wait-serial)", "\"" + std::string(120, 'x') + "\"... (100000 bytes) not received"},
       "- wait-serial: {text: " + long_text + ", timeout: 1ms}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempDir dir;
    const std::string path = c.content.empty() ? kScenarios + "/" + c.scenario : dir.write(c.scenario, c.content);
    const Result r = serialecho({"--scenario", path}, dir);
    EXPECT_EQ(r.code, 1) << r.err;
    for (const auto& part : c.in_message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_LT(r.err.size(), 2000u) << "the message quotes what it expected in full";
  }
}

TEST(SerialEcho, BadSerialInputIsRejectedBeforeTheRunNamingWhereItIs) {
  struct Case {
    const char* name;
    std::string scenario;  // empty: none
    std::vector<std::string> args;
    std::string in_message;
  };
  const Case cases[] = {
      {"wait without text", "- wait-serial: {timeout: 1s}\n", {}, ":1: step 1 (wait-serial)"},
      {"wait for nothing", "- delay: 1ms\n- wait-serial: {text: \"\"}\n", {}, ":2: step 2 (wait-serial): text is empty"},
      {"a timeout that is no duration", "- wait-serial: {text: a, timeout: soon}\n", {}, ":1: step 1 (wait-serial)"},
      {"an unknown key", "- wait-serial: {text: a, within: 1s}\n", {}, "within"},
      {"write a list", "- write-serial: [a, b]\n", {}, ":1: step 1 (write-serial): give the bytes"},
      {"write with an unknown key", "- write-serial: {text: a, speed: 2}\n", {}, "speed"},
      {"a gap that is no duration", "- write-serial: {text: a, gap: 5}\n", {}, ":1: step 1 (write-serial)"},
      {"a transcript in a folder that does not exist", "", {"--serial", "/nonexistent/folder/t.txt"}, "--serial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = c.args;
    if (!c.scenario.empty()) {
      args.push_back("--scenario");
      args.push_back(dir.write("s.yaml", c.scenario));
    }
    args.push_back("--report");
    args.push_back(dir.file("r.json"));
    const Result r = serialecho(args, dir);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.in_message), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("r.json")) << "nothing is written";
  }
}

TEST(SerialEcho, AnImageWithoutASerialPortRejectsSerialOptionsAndSteps) {
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> args;
    std::string in_message;
  };
  const Case cases[] = {
      {"--serial", "", {"--serial", "pty"}, "--serial: testimage has no serial port on its board"},
      {"write-serial", "- write-serial: \"x\"\n", {}, ":1: step 1 (write-serial): the image has no serial port"},
      {"wait-serial", "- wait-serial: {text: x}\n", {}, ":1: step 1 (wait-serial): the image has no serial port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = c.args;
    if (!c.scenario.empty()) {
      args.push_back("--scenario");
      args.push_back(dir.write("s.yaml", c.scenario));
    }
    const Result r = run_command(KESTREL_TESTIMAGE, args, dir);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.in_message), std::string::npos) << r.err;
  }
}

TEST(SerialEcho, ATranscriptHoldsWhatTheChipSentAndEqualRunsGiveEqualOutputs) {
  TempDir dir;
  std::string transcripts[2], reports[2];
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    const Result r = serialecho({"--scenario", kScenarios + "/echo.yaml", "--serial", dir.file("t" + n + ".txt"),
                                 "--report", dir.file("r" + n + ".json")},
                                dir);
    ASSERT_EQ(r.code, 0) << r.err;
    transcripts[i] = TempDir::read(dir.file("t" + n + ".txt"));
    json report = load(dir.file("r" + n + ".json"));
    report.erase("wall_time_s");
    reports[i] = report.dump();
  }
  EXPECT_EQ(transcripts[0], kBanner + "sp 1500\r\n<sp 1500>\r\n");
  EXPECT_EQ(transcripts[0], transcripts[1]);
  EXPECT_EQ(reports[0], reports[1]);
}

TEST(SerialEcho, ATraceOfRb10DecodesWithSigrokToTheBytesSent) {
  if (!have("sigrok-cli")) GTEST_SKIP() << "no sigrok-cli";
  TempDir dir;
  const Result r = serialecho({"--scenario", kScenarios + "/echo.yaml", "--vcd", dir.file("t.vcd"), "--trace", "RB10"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  // 10 MHz samples: 87 a bit at 114943 baud.
  const Result sigrok = run_command("sigrok-cli", {"-i", dir.file("t.vcd"), "-I", "vcd:downsample=100", "-P",
                                                   "uart:rx=RB10:baudrate=115200", "-B", "uart=rx"},
                                    dir);
  ASSERT_EQ(sigrok.code, 0) << sigrok.err;
  EXPECT_EQ(sigrok.out, kBanner + "sp 1500\r\n<sp 1500>\r\n");
}

TEST(SerialEcho, RealtimeHoldsSimulatedTimeToTheWallClock) {
  TempDir dir;
  const Result r = serialecho({"--realtime", "--for", "300ms", "--report", dir.file("r.json")}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GE(load(dir.file("r.json"))["wall_time_s"].get<double>(), 0.29);
}

// --- interactive ports -------------------------------------------------------------------

// The image as a child process with the given standard input and output and its standard error
// on a pipe.
class Child {
 public:
  Child(const std::vector<std::string>& args, int in_fd, int out_fd) {
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // A process group of its own, whose parent (this test) is in another group of the same
      // session: so Ctrl-Z (SIGTSTP) stops it even when the test's own group is orphaned (a
      // test run in the background of a shell that has gone).
      setpgid(0, 0);
      dup2(in_fd, STDIN_FILENO);
      dup2(out_fd, STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kImage.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kImage.c_str(), argv.data());
      _exit(127);
    }
    close(err[1]);
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(err_);
  }

  // Standard error up to the first line containing `text` (or all there is after `seconds`).
  std::string stderr_until(const std::string& text, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (err_text_.find(text) == std::string::npos && Clock::now() < until) {
      pollfd p{err_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buffer[512];
        const ssize_t n = read(err_, buffer, sizeof buffer);
        if (n <= 0) break;
        err_text_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return err_text_;
  }

  // Sends SIGINT and waits for the exit code (-1 if it does not exit within `seconds`).
  int interrupt(double seconds) {
    kill(pid_, SIGINT);
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        stderr_until("\n\n", 0.2);  // the rest of what it wrote
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  const std::string& stderr_text() const { return err_text_; }
  pid_t pid() const { return pid_; }
  // Waits for the child to end or stop (-1 if nothing happens within `seconds`).
  int wait_status(double seconds, bool stopped_too = false) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG | (stopped_too ? WUNTRACED : 0)) == pid_) {
        if (!WIFSTOPPED(status)) exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  bool exited_ = false;
  std::string err_text_;
};

// Reads `fd` until `text` has come (or `seconds` have passed).
std::string read_until(int fd, const std::string& text, double seconds) {
  std::string got;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (got.find(text) == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return got;
}

TEST(SerialPty, SocatOnThePseudoTerminalTypesALineThatTheFirmwareEchoesAndAnswers) {
  if (!have("socat")) GTEST_SKIP() << "no socat";
  TempDir dir;
  const int null_fd = open("/dev/null", O_RDWR);
  Child image({"--serial", "pty", "--for", "60s"}, null_fd, null_fd);
  const std::string err = image.stderr_until("Ctrl-C", 10);
  const auto at = err.find("serial port on /dev/");
  ASSERT_NE(at, std::string::npos) << err;
  const std::string rest = err.substr(at + std::strlen("serial port on "));
  const std::string path = rest.substr(0, rest.find(' '));

  // socat as the terminal: raw, no echo of its own, the line settings a terminal would make.
  const Result socat = run_command(
      "socat", {"-t", "1", "STDIO", path + ",raw,echo=0,b115200,cs8,parenb=0,cstopb=0"}, dir, "",
      "sp 1500\r");
  EXPECT_EQ(socat.code, 0) << socat.err;
  EXPECT_NE(socat.out.find("sp 1500\r\n<sp 1500>\r\n"), std::string::npos) << socat.out;

  EXPECT_EQ(image.interrupt(5), 0) << image.stderr_text();
  EXPECT_NE(image.stderr_text().find("completed"), std::string::npos) << image.stderr_text();
  close(null_fd);
}

// A pseudo-terminal standing for the user's terminal, as it was before a run.
struct Terminal {
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    fd = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(tcgetattr(fd, &before), 0);
  }
  ~Terminal() {
    close(fd);
    close(master);
  }
  tcflag_t local_modes() const {
    struct termios now;
    EXPECT_EQ(tcgetattr(fd, &now), 0);
    return now.c_lflag;
  }
  bool raw() const { return (local_modes() & (ICANON | ECHO)) == 0; }
  // Waits until the terminal is raw (or is not) as the run sets it.
  bool becomes(bool raw_mode, double seconds) const {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (raw() != raw_mode && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return raw() == raw_mode;
  }
  int master = -1;
  int fd = -1;
  struct termios before;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

TEST(SerialStdio, EveryFatalSignalGivesTheTerminalBackAsItWas) {
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    Terminal terminal;
    Child image({"--serial", "stdio"}, terminal.fd, terminal.fd);
    ASSERT_TRUE(terminal.becomes(true, 10)) << image.stderr_until("\n", 0.1);
    kill(image.pid(), sig);
    const int status = image.wait_status(10);
    ASSERT_NE(status, -1) << "the run did not end";
    // The signal goes on to what handled it before: the default, or under AddressSanitizer its
    // own handler of SIGSEGV and SIGBUS, which reports and exits (or aborts, as ASAN_OPTIONS say).
    const bool sanitizer_handles = kUnderAddressSanitizer && (sig == SIGSEGV || sig == SIGBUS);
    if (!sanitizer_handles) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), sig) << "the signal still ends the run as it would";
    }
    EXPECT_EQ(terminal.local_modes(), terminal.before.c_lflag);
  }
}

TEST(SerialStdio, CtrlZGivesTheTerminalBackWhileStoppedAndTakesItRawAgainOnContinue) {
  Terminal terminal;
  Child image({"--serial", "stdio"}, terminal.fd, terminal.fd);
  ASSERT_TRUE(terminal.becomes(true, 10)) << "not raw: " << image.stderr_until("\n", 0.1);
  kill(image.pid(), SIGTSTP);
  const int stopped = image.wait_status(10, true);
  ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << "status " << stopped << ": " << image.stderr_until("\n", 0.1);
  EXPECT_EQ(terminal.local_modes(), terminal.before.c_lflag) << "as it was while stopped";
  kill(image.pid(), SIGCONT);
  EXPECT_TRUE(terminal.becomes(true, 10)) << "raw again";
  ASSERT_EQ(write(terminal.master, "hi\r", 3), 3);
  const std::string answer = read_until(terminal.master, "<hi>\r\n", 10);
  EXPECT_NE(answer.find("<hi>\r\n"), std::string::npos) << answer;
  EXPECT_EQ(image.interrupt(5), 0) << image.stderr_text();
  EXPECT_EQ(terminal.local_modes(), terminal.before.c_lflag);
}

TEST(SerialStdio, ATerminalOnStandardInputTypesIntoTheChipAndCtrlCGivesItBackAsItWas) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  struct termios before;
  ASSERT_EQ(tcgetattr(terminal, &before), 0);

  Child image({"--serial", "stdio"}, terminal, terminal);
  EXPECT_NE(read_until(master, "..protothreads start..", 10).find("..protothreads start.."), std::string::npos);
  struct termios during;
  ASSERT_EQ(tcgetattr(terminal, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "raw while the run lasts";
  EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C still a signal";

  ASSERT_EQ(write(master, "hi\r", 3), 3);
  const std::string answer = read_until(master, "<hi>\r\n", 10);
  EXPECT_NE(answer.find("hi\r\n<hi>\r\n"), std::string::npos) << answer;

  EXPECT_EQ(image.interrupt(5), 0) << image.stderr_text();
  struct termios after;
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(terminal);
  close(master);
}

}  // namespace
