// The GDB remote serial protocol, the server's side, over TCP on the loopback interface:
// packets ($payload#checksum, acknowledged with + and - until gdb asks for no-ack mode), the
// escapes of binary data (} and the byte XOR 0x20), and the commands gdb sends a stub of one
// thread in all-stop mode:
//
//   ? g G p P m M X          the stop reason, registers and memory
//   c s C S vCont            continue, step (vCont;c and vCont;s, an address after c or s)
//   Z0 z0 Z1 z1              software and hardware breakpoints (the same, on the emulator)
//   D k vKill                detach (the run goes on), kill (the run ends)
//   qRcmd                    gdb's monitor command
//   qSupported qAttached QStartNoAckMode ...
//
// Commands it does not know get the empty reply, which tells gdb they are not supported.
// While the target runs, a thread watches the connection for Ctrl-C (the byte 0x03) and, with
// no gdb attached, the listening socket for one attaching; either calls on_interrupt, and the
// target stops and calls serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace kestrel::board::emulator {

// The port cannot be listened on (taken, or out of range).
class GdbServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the protocol reaches on the debugged side, in gdb's numbering of the MIPS32 registers:
// 0..31 the general registers, 32 sr (CP0 Status), 33 lo, 34 hi, 35 bad (CP0 BadVAddr),
// 36 cause (CP0 Cause), 37 pc.
class GdbTarget {
 public:
  static constexpr int kRegisters = 38;
  virtual ~GdbTarget() = default;
  virtual std::uint32_t read_register(int n) = 0;
  // False when the register cannot be written.
  virtual bool write_register(int n, std::uint32_t value) = 0;
  // Reads up to `length` bytes at `address`; returns how many could be read from there on.
  virtual std::size_t read_memory(std::uint32_t address, std::uint8_t* out, std::size_t length) = 0;
  virtual bool write_memory(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) = 0;
  // Puts a breakpoint at `address` or takes it away; false when there cannot be one there.
  virtual bool set_breakpoint(std::uint32_t address, bool on) = 0;
  // gdb has gone: no breakpoints are left.
  virtual void detach() = 0;
  // gdb ends the run.
  virtual void kill() = 0;
  // What gdb's `monitor COMMAND` prints.
  virtual std::string monitor(const std::string& command) = 0;
};

class GdbServer {
 public:
  enum class Stop { kStart, kTrap, kInterrupt };
  enum class Resume { kContinue, kStep };

  // Listens on 127.0.0.1:port; port 0 takes a free one (port() says which). Throws
  // GdbServerError when the port is out of range or taken.
  explicit GdbServer(int port);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  int port() const { return port_; }
  // Called from the watching thread when gdb sends Ctrl-C, attaches or goes away: the target
  // should stop soon and call serve.
  std::function<void()> on_interrupt;

  // The target stopped: tells a waiting gdb why and answers its commands until it resumes the
  // target. At kStart with `wait` set, first waits for gdb to attach. Without gdb attached,
  // returns kContinue at once.
  Resume serve(GdbTarget& target, Stop why, bool wait);
  // The run has ended with `exit_code`: a gdb waiting for the target hears that it exited.
  void run_ended(int exit_code);
  // Stops watching the connection (before the target's state is looked at).
  void stop_watching();

  // The protocol's pieces, for tests: the packet that carries `payload`, and the payload of a
  // binary packet with its escapes undone.
  static std::string frame(std::string_view payload);
  static std::string unescape(std::string_view data);

 private:
  // One command; the reply to send, or nothing when the target resumes (`resume` says how).
  std::optional<std::string> command(GdbTarget& target, const std::string& packet, std::optional<Resume>& resume);
  std::optional<std::string> receive();  // nothing when gdb went away
  void send(std::string_view payload);
  void close_client();
  void start_watching();
  void watch();
  std::string stop_reply(GdbTarget& target, Stop why) const;

  int port_ = 0;
  int listener_ = -1;
  int client_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that ends the watch
  std::thread watcher_;
  std::string input_;        // bytes received and not yet taken
  bool acks_ = true;
  bool waiting_ = false;     // gdb resumed the target and waits for it to stop
  // Set by the watching thread, read once it has ended.
  bool interrupted_ = false;
  bool attached_ = false;  // gdb attached while the target ran
  bool gone_ = false;
};

}  // namespace kestrel::board::emulator
