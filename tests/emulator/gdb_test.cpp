// --gdb as a user meets it: gdb-multiarch debugging ventaro's chip image on the board (a
// breakpoint at IC1Int, a variable, registers, a step, the register window read without side
// effects, detach) with the run's outputs those of an undebugged run; Ctrl-C and kill over the
// protocol itself; the ports and options refused; and the protocol's framing.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "board/emulator/gdb_remote.h"
#include "run_command.h"
#include "run_support.h"

namespace {

using namespace kestrel::emulator_test;
using kestrel::board::emulator::GdbServer;

// Waits for real-world events (a process starting, bytes arriving) give up after this long, so
// that a broken server fails the test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(60);

bool have_gdb() { return std::system("command -v gdb-multiarch >/dev/null 2>&1") == 0; }

// An image's executable running in the background, its standard error in a file.
class Background {
 public:
  Background(const std::string& image, const std::vector<std::string>& args, const std::string& cwd) : err_(cwd + "/.stderr") {
    std::filesystem::create_directories(cwd);
    std::vector<std::string> argv = {kBin + "/" + image};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(127);
      const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> pointers;
      for (auto& a : argv) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The port from "on 127.0.0.1:PORT" on standard error; 0 if the run ended or never said.
  int port() {
    const std::regex said("on 127\\.0\\.0\\.1:([0-9]+)");
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      std::smatch m;
      const std::string text = err();
      if (std::regex_search(text, m, said)) return std::stoi(m[1]);
      if (pid_ <= 0 || waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  // The exit code once the run has ended.
  int wait() {
    if (pid_ > 0) {
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  std::string err() const { return TempDir::read(err_); }

 private:
  std::string err_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// The report without wall_time_s, and the run's pictures.
std::vector<std::string> outputs(const std::string& cwd) {
  auto report = load(cwd + "/r.json");
  report.erase("wall_time_s");
  return {report.dump(2), TempDir::read(cwd + "/ventaro-start.png")};
}

const std::vector<std::string> kRun = {"--elf", "--for", "3s", "--report", "r.json"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// ventaro's run without gdb, and the same run with --gdb waiting for gdb on `port`: its outputs
// must come out the same.
class DebuggedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(missing("ventaro"), "");
    const Result plain = run_image("ventaro", kRun, dir.file("plain"));
    ASSERT_EQ(plain.code, 0) << plain.err;
    run.emplace("ventaro", with(kRun, {"--gdb", "0"}), dir.file("debugged"));
    port = run->port();
    ASSERT_NE(port, 0) << run->err();
  }
  void expect_the_plain_runs_outputs() {
    EXPECT_EQ(run->wait(), 0) << run->err();
    EXPECT_EQ(outputs(dir.file("debugged")), outputs(dir.file("plain")));
  }

  TempDir dir;
  std::optional<Background> run;
  int port = 0;
};

TEST_F(DebuggedRun, GdbBreaksInTheHandlerReadsStepsAndDetaches) {
  if (!have_gdb()) GTEST_SKIP() << "no gdb-multiarch (Debian's gdb-multiarch; ./kestrel installs it)";
  EXPECT_NE(run->err().find("ventaro: waiting for gdb on 127.0.0.1:" + std::to_string(port)), std::string::npos);
  // The third capture has the speed of the second interval; IC1BUF (0xBF802010) holds the
  // capture the handler is about to read, and gdb's look at it must leave it there.
  const std::string script = dir.write("session.gdb",
                                       "target remote :" + std::to_string(port) + "\n"
                                       "break IC1Int\n"
                                       "ignore 1 2\n"
                                       "continue\n"
                                       "printf \"freq=%f\\n\", *(float*)&freq\n"
                                       "printf \"pc=%x sp=%x\\n\", $pc, $sp\n"
                                       "x/2xw 0xbf802000\n"
                                       "x/xw 0xbf802010\n"
                                       "printf \"cause=%x\\n\", $cause\n"
                                       "monitor cp0\n"
                                       "stepi\n"
                                       "printf \"pc=%x\\n\", $pc\n"
                                       "delete\n"
                                       "detach\n");
  const auto gdb = kestrel::testing::run_command(
      "timeout", {"120", "gdb-multiarch", "-batch", "-nx", chip_image("ventaro"), "-x", script}, dir);
  EXPECT_EQ(gdb.code, 0) << gdb.out << gdb.err;
  EXPECT_NE(gdb.out.find("Breakpoint 1, 0x9d000d04 in IC1Int ()"), std::string::npos) << gdb.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(gdb.out, m, std::regex("freq=([0-9.]+)"))) << gdb.out;
  EXPECT_GT(std::stod(m[1]), 100.0) << "the fan turns: " << gdb.out;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex("pc=9d000d04 sp=80007[0-9a-f]{3}\n"))) << gdb.out;
  EXPECT_TRUE(std::regex_search(gdb.out, std::regex("0xbf802000:\\s+0x0000808a"))) << "IC1CON, ICBNE set: " << gdb.out;
  // In the handler: Cause.RIPL is the level taken, as the image reads it; EPC is where the
  // interrupted code goes on.
  ASSERT_TRUE(std::regex_search(gdb.out, m, std::regex("cause=([0-9a-f]+)\n"))) << gdb.out;
  const unsigned level = (std::stoul(m[1], nullptr, 16) >> 10) & 0x3Fu;
  EXPECT_TRUE(level >= 1 && level <= 7) << "RIPL " << level;
  EXPECT_TRUE(std::regex_search(gdb.out + gdb.err, std::regex("Cause    0x[0-9A-F]{8} \\(RIPL [1-7], ExcCode 0\\)\nEPC      0x9D0[0-9A-F]{5} \\("))) << gdb.out << gdb.err;
  EXPECT_NE(gdb.out.find("pc=9d000d08\n"), std::string::npos) << "the step: " << gdb.out;
  EXPECT_NE(gdb.out.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << gdb.out;
  expect_the_plain_runs_outputs();
}

// --- the protocol by hand ------------------------------------------------------------------

class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int one = 1;  // each packet and acknowledgement goes at once, as gdb sends them
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  void raw(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Sends a command and returns the reply's payload (acknowledging it); nothing on a timeout
  // or a closed connection.
  std::optional<std::string> ask(const std::string& payload) {
    raw(GdbServer::frame(payload));
    return reply();
  }
  std::optional<std::string> reply() {
    for (;;) {
      const std::size_t start = input_.find('$');
      const std::size_t hash = start == std::string::npos ? start : input_.find('#', start);
      if (hash != std::string::npos && hash + 2 < input_.size()) {
        const std::string payload = input_.substr(start + 1, hash - start - 1);
        input_.erase(0, hash + 3);
        raw("+");
        return payload;
      }
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      input_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string input_;
};

// The PC from a stop reply's "25:" field, or from a g reply's 38th register.
std::uint32_t little_endian(const std::string& hex) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint32_t>(std::stoul(hex.substr(2 * static_cast<std::size_t>(i), 2), nullptr, 16));
  return value;
}

TEST(GdbProtocol, CtrlCStopsTheRunningCoreBetweenBlocksAndKillEndsTheRun) {
  ASSERT_EQ(missing("ventaro"), "");
  TempDir dir;
  // An hour of nothing but the image's own work: the run lasts until it is killed.
  const std::string hour = dir.write("hour.yaml", "- delay: 1h\n");
  Background run("ventaro", {"--elf", "--scenario", hour, "--gdb", "0"}, dir.file("run"));
  const int port = run.port();
  ASSERT_NE(port, 0) << run.err();
  Client gdb(port);
  ASSERT_TRUE(gdb.connected());
  EXPECT_EQ(gdb.ask("?"), "T0525:0000c0bf;1d:00000000;") << "stopped at the reset vector";
  EXPECT_EQ(gdb.ask("vCont?"), "vCont;c;C;s;S");
  gdb.raw(GdbServer::frame("vCont;c"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gdb.raw("\x03");
  const auto stop = gdb.reply();
  ASSERT_TRUE(stop.has_value());
  ASSERT_EQ(stop->rfind("T0225:", 0), 0u) << *stop;
  const std::uint32_t pc = little_endian(stop->substr(6, 8));
  EXPECT_TRUE((pc & 0xFFF00000u) == 0x9D000000u || (pc & 0xFFFFF000u) == 0xBFC00000u) << std::hex << pc << ": in code";
  const auto registers = gdb.ask("g");
  ASSERT_TRUE(registers.has_value());
  ASSERT_EQ(registers->size(), 38u * 8u);
  EXPECT_EQ(little_endian(registers->substr(37 * 8, 8)), pc);
  EXPECT_EQ(gdb.ask("p25"), registers->substr(37 * 8, 8));
  EXPECT_EQ(gdb.ask("p30"), "xxxxxxxx") << "the floating-point unit the M4K lacks";
  EXPECT_EQ(gdb.ask("m9d000000,4"), gdb.ask("mbd000000,4")) << "the exception base, through KSEG0 and KSEG1";
  EXPECT_EQ(gdb.ask("mbf806230,4").value_or("E").size(), 8u) << "U2RXREG, peeked";
  EXPECT_EQ(gdb.ask("mbf8ffff0,4"), "E0e") << "no register there";
  EXPECT_EQ(gdb.ask("M9d000000,4:00000000"), "E0e") << "flash is written only by its programmer";
  EXPECT_EQ(gdb.ask("M80000100,4:78563412"), "OK");
  EXPECT_EQ(gdb.ask("m80000100,4"), "78563412");
  EXPECT_EQ(gdb.ask("Z0,80000100,4"), "E0e") << "no code in RAM";
  EXPECT_EQ(gdb.ask("Z2,80000100,4"), "") << "watchpoints are not served";
  gdb.raw(GdbServer::frame("k"));
  EXPECT_EQ(run.wait(), 0) << run.err();
  EXPECT_NE(run.err().find("ventaro: completed after"), std::string::npos) << run.err();
}

// With --gdb-wait=false the run starts at once; gdb attaching stops it where it is.
TEST(GdbProtocol, AttachingToARunThatDidNotWaitStopsIt) {
  ASSERT_EQ(missing("ventaro"), "");
  TempDir dir;
  const std::string hour = dir.write("hour.yaml", "- delay: 1h\n");
  Background run("ventaro", {"--elf", "--scenario", hour, "--gdb", "0", "--gdb-wait=false"}, dir.file("run"));
  const int port = run.port();
  ASSERT_NE(port, 0) << run.err();
  EXPECT_NE(run.err().find("ventaro: gdb can attach on 127.0.0.1:" + std::to_string(port)), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Client gdb(port);
  ASSERT_TRUE(gdb.connected());
  const auto stop = gdb.ask("?");
  ASSERT_TRUE(stop.has_value());
  ASSERT_EQ(stop->rfind("T0525:", 0), 0u) << *stop;
  const std::uint32_t pc = little_endian(stop->substr(6, 8));
  EXPECT_TRUE((pc & 0xFFF00000u) == 0x9D000000u || (pc & 0xFFFFF000u) == 0xBFC00000u) << std::hex << pc << ": in code";
  EXPECT_EQ(gdb.ask("qAttached"), "1");
  gdb.raw(GdbServer::frame("k"));
  EXPECT_EQ(run.wait(), 0) << run.err();
}

// Steps through the start-up's branches and delay slots (vCont;s, as a client other than gdb's
// MIPS target steps), then detach: the run's outputs are an undebugged run's.
TEST_F(DebuggedRun, StepsGoOneInstructionOrABranchWithItsDelaySlot) {
  Client gdb(port);
  ASSERT_TRUE(gdb.connected());
  std::uint32_t pc = 0xBFC00000u;
  int branches = 0;
  for (int i = 0; i < 200; ++i) {
    const auto stop = gdb.ask(i % 2 == 0 ? "vCont;s" : "s");
    ASSERT_TRUE(stop.has_value());
    ASSERT_EQ(stop->rfind("T0525:", 0), 0u) << *stop;
    const std::uint32_t next = little_endian(stop->substr(6, 8));
    // The word before the stop is no branch or jump: the core never stops in a delay slot.
    char at[16];
    std::snprintf(at, sizeof at, "m%x,4", next - 4);
    const auto before = gdb.ask(at);
    ASSERT_TRUE(before.has_value() && before->size() == 8) << at;
    const std::uint32_t word = little_endian(*before);
    const std::uint32_t opcode = word >> 26;
    const bool branch = (opcode >= 2 && opcode <= 7) || (opcode == 0 && ((word & 0x3F) == 8 || (word & 0x3F) == 9));
    EXPECT_FALSE(branch) << "stopped at " << std::hex << next << ", a delay slot";
    if (next != pc + 4) ++branches;
    pc = next;
  }
  EXPECT_GT(branches, 10);
  EXPECT_EQ(gdb.ask("D"), "OK");
  expect_the_plain_runs_outputs();
}

// --- what is refused -----------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "$TAKEN" is a port another socket listens on
  const char* message;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class GdbOptionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(GdbOptionRefusal, IsBadInputAndNothingRuns) {
  ASSERT_EQ(missing("ventaro"), "");
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t size = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string taken_port = std::to_string(ntohs(address.sin_port));

  TempDir dir;
  std::vector<std::string> args = {"--report", "r.json"};
  for (const auto& arg : GetParam().args) args.push_back(arg == "$TAKEN" ? taken_port : arg);
  const Result r = run_image("ventaro", args, dir.file("run"));
  close(taken);
  std::string message = GetParam().message;
  for (auto at = message.find("$TAKEN"); at != std::string::npos; at = message.find("$TAKEN")) message.replace(at, 6, taken_port);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("waiting for gdb"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("run/r.json")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GdbOptionRefusal,
    ::testing::Values(
        RefusalCase{"PortOutOfRange", {"--elf", "--gdb", "70000"}, "--gdb 70000: port 70000 is out of range (1 to 65535"},
        RefusalCase{"PortTaken", {"--elf", "--gdb", "$TAKEN"},
                    "--gdb $TAKEN: cannot listen on 127.0.0.1:$TAKEN: Address already in use"},
        RefusalCase{"NotANumber", {"--elf", "--gdb", "one"}, "Could not convert: --gdb = one"},
        RefusalCase{"NegativePort", {"--elf", "--gdb", "-5"}, "--gdb -5: port -5 is out of range"},
        RefusalCase{"WithoutElf", {"--gdb", "1234"}, "--gdb requires --elf"},
        RefusalCase{"WaitWithoutGdb", {"--elf", "--gdb-wait=false"}, "--gdb-wait requires --gdb"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the commands, against a target of 64 bytes of memory at 0x80000000 and 38 registers ----

class FakeTarget : public kestrel::board::emulator::GdbTarget {
 public:
  FakeTarget() {
    for (int n = 0; n < kRegisters; ++n) registers[static_cast<std::size_t>(n)] = 0x01010101u * static_cast<std::uint32_t>(n);
  }
  std::uint32_t read_register(int n) override { return registers.at(static_cast<std::size_t>(n)); }
  bool write_register(int n, std::uint32_t value) override {
    if (n == 0) return false;
    registers.at(static_cast<std::size_t>(n)) = value;
    return true;
  }
  std::size_t read_memory(std::uint32_t address, std::uint8_t* out, std::size_t length) override {
    std::size_t done = 0;
    for (; done < length && address + done >= kBase && address + done < kBase + memory.size(); ++done) {
      out[done] = memory[address + done - kBase];
    }
    return done;
  }
  bool write_memory(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) override {
    if (address < kBase || address - kBase + length > memory.size()) return false;
    std::copy(bytes, bytes + length, memory.begin() + (address - kBase));
    return true;
  }
  bool set_breakpoint(std::uint32_t address, bool on) override {
    if (address < 0x9D000000u) return false;
    log += (on ? "Z" : "z") + std::to_string(address & 0xFF) + " ";
    return true;
  }
  void detach() override { log += "detach "; }
  void kill() override { log += "kill "; }
  std::string monitor(const std::string& command) override { return "said " + command + "\n"; }

  static constexpr std::uint32_t kBase = 0x80000000u;
  std::array<std::uint32_t, kRegisters> registers{};
  std::array<std::uint8_t, 64> memory{};
  std::string log;
};

TEST(GdbCommands, AnswerAsTheProtocolSays) {
  GdbServer server(0);
  FakeTarget target;
  std::optional<GdbServer::Resume> resumed;
  std::thread serving([&] { resumed = server.serve(target, GdbServer::Stop::kStart, true); });
  Client gdb(server.port());
  ASSERT_TRUE(gdb.connected());
  struct Exchange {
    std::string request, reply;
  };
  const std::string all = [] {
    std::string text;
    for (int n = 0; n < 38; ++n) {
      char word[9];
      std::snprintf(word, sizeof word, "%02x%02x%02x%02x", n, n, n, n);
      text += word;
    }
    return text;
  }();
  for (const Exchange& e : std::vector<Exchange>{
           {"?", "T0525:25252525;1d:1d1d1d1d;"},
           {"g", all},
           {"p1f", "1f1f1f1f"},
           {"p26", "xxxxxxxx"},
           {"P5=78563412", "OK"},
           {"p5", "78563412"},
           {"P0=00000000", "E0e"},
           {"Pzz", "E16"},
           {"M80000000,4:deadbeef", "OK"},
           {"m80000000,6", "deadbeef0000"},
           {"m8000003e,4", "0000"},  // what there is, up to the memory's end
           {"m90000000,4", "E0e"},
           {"m80000000", "E16"},
           {"M80000000,2:123", "E16"},
           // X carries binary data, escaped on the way (GdbServer::frame): # (0x23), } (0x7d).
           {"X80000010,3:#}A", "OK"},
           {"m80000010,3", "237d41"},
           {"X80000000,0:", "OK"},
           {"Z0,9d000d04,4", "OK"},
           {"z0,9d000d04,4", "OK"},
           {"Z1,9d000010,4", "OK"},
           {"Z0,80000000,4", "E0e"},
           {"Z2,80000000,4", ""},
           {"qRcmd,637030", "OK"},  // "cp0"; the output came before, in an O packet
           {"qSupported:swbreak+", "PacketSize=4000;QStartNoAckMode+;vContSupported+"},
           {"qAttached", "1"},
           {"vCont?", "vCont;c;C;s;S"},
           {"vMustReplyEmpty", ""},
       }) {
    const auto reply = gdb.ask(e.request);
    if (e.request.rfind("qRcmd", 0) == 0) {
      EXPECT_EQ(reply, "O" + std::string("73616964206370300a")) << "said cp0";
      EXPECT_EQ(gdb.reply(), e.reply);
      continue;
    }
    EXPECT_EQ(reply, e.reply) << e.request;
  }
  EXPECT_EQ(target.log, "Z4 z4 Z16 ");
  gdb.raw(GdbServer::frame("c9d000100"));
  serving.join();
  EXPECT_EQ(resumed, GdbServer::Resume::kContinue);
  EXPECT_EQ(target.registers[37], 0x9D000100u) << "c ADDR goes on from ADDR";
  // The next stop is told to the waiting gdb: a step's, then a Ctrl-C's.
  serving = std::thread([&] { resumed = server.serve(target, GdbServer::Stop::kTrap, true); });
  EXPECT_EQ(gdb.reply(), "T0525:0001009d;1d:1d1d1d1d;");
  gdb.raw(GdbServer::frame("vCont;s:1;c"));
  serving.join();
  EXPECT_EQ(resumed, GdbServer::Resume::kStep);
  serving = std::thread([&] { resumed = server.serve(target, GdbServer::Stop::kInterrupt, true); });
  EXPECT_EQ(gdb.reply(), "T0225:0001009d;1d:1d1d1d1d;");
  EXPECT_EQ(gdb.ask("D"), "OK");
  serving.join();
  EXPECT_EQ(resumed, GdbServer::Resume::kContinue);
  EXPECT_EQ(target.log, "Z4 z4 Z16 detach ");
}

// --- framing -------------------------------------------------------------------------------

TEST(GdbFraming, PacketsCarryTheirChecksumAndEscapeWhatFramesThem) {
  struct Case {
    std::string payload, packet;
  };
  for (const Case& c : {Case{"", "$#00"}, Case{"OK", "$OK#9a"}, Case{"T05", "$T05#b9"},
                        // $ # } * go as } and the byte XOR 0x20; the sum covers what is sent.
                        Case{"a#b", "$a}\x03" "b#43"}, Case{"}*", "$}]}\x0a#61"}}) {
    EXPECT_EQ(GdbServer::frame(c.payload), c.packet) << c.payload;
  }
  EXPECT_EQ(GdbServer::unescape("a}\x03" "b}]"), "a#b}");
  EXPECT_EQ(GdbServer::unescape(std::string("\x00\x01", 2)), std::string("\x00\x01", 2));
}

}  // namespace
