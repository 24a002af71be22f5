/*
 * Serves gdb's remote protocol for an emulated target over one loopback TCP connection. Control
 * alternates between two threads: while the target runs, a watcher thread polls the connection,
 * and while it is stopped, serve() answers packets on the caller's thread. Both use client_ and
 * input_ without a lock, so serve() joins the watcher before touching them and starts it again as
 * it returns. A packet goes from receive() to command(), whose reply goes out through send(); a
 * resume command ends the loop instead, and waiting_ records that gdb is owed a stop reply, which
 * the next serve() or run_ended() sends.
 */
#include "board/emulator/gdb_remote.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kestrel::board::emulator {
namespace {

// Ctrl-C arrives as this bare byte, outside any $...# packet, so watch() looks for it byte by
// byte.
constexpr char kInterrupt = 0x03;
constexpr std::size_t kPacketSize = 0x4000;  // the largest packet gdb may send, as qSupported says

const char kHex[] = "0123456789abcdef";

// The value of one hex digit in either case, or -1, which callers use both to reject bad text and
// to find the end of a number.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_bytes(const std::uint8_t* bytes, std::size_t length) {
  std::string text;
  text.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text;
}

// A register as gdb's packets carry it: its bytes in the target's order, little-endian.
std::string hex_word(std::uint32_t value) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return hex_bytes(bytes, 4);
}

// Two digits make one byte, in the order they come. An odd count or a non-digit fails the whole
// text, while empty text is valid and gives no bytes.
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

// The inverse of hex_word: exactly eight digits, lowest byte first, so "34120008" is 0x08001234.
std::optional<std::uint32_t> parse_word(std::string_view text) {
  const auto bytes = parse_hex_bytes(text);
  if (!bytes || bytes->size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>((*bytes)[0]) | static_cast<std::uint32_t>((*bytes)[1]) << 8 |
         static_cast<std::uint32_t>((*bytes)[2]) << 16 | static_cast<std::uint32_t>((*bytes)[3]) << 24;
}

// A hexadecimal number up to the first character that is not a digit; `text` then starts there.
std::optional<std::uint64_t> parse_number(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  // Stopping at 16 digits keeps the value within 64 bits. A 17th digit stays in `text`, where
  // callers that expect a delimiter or the end reject it.
  for (; i < text.size() && hex_digit(text[i]) >= 0 && i < 16; ++i) value = value << 4 | static_cast<unsigned>(hex_digit(text[i]));
  if (i == 0) return std::nullopt;
  text.remove_prefix(i);
  return value;
}

// "ADDR,LENGTH" followed by `end` (or the end of the packet when `end` is 0); `text` then
// starts after `end`.
bool parse_range(std::string_view& text, std::uint32_t& address, std::size_t& length, char end) {
  const auto a = parse_number(text);
  if (!a || *a > 0xFFFFFFFFu || text.empty() || text[0] != ',') return false;
  text.remove_prefix(1);
  const auto n = parse_number(text);
  // The limit bounds the buffer that the m command allocates from a length gdb chose.
  if (!n || *n > kPacketSize) return false;
  if (end != 0) {
    if (text.empty() || text[0] != end) return false;
    text.remove_prefix(1);
  } else if (!text.empty()) {
    return false;
  }
  // The outputs are set only once the whole range has parsed: "8000,10:" with end ':' gives
  // address 0x8000 and length 16, and leaves `text` at the data.
  address = static_cast<std::uint32_t>(*a);
  length = static_cast<std::size_t>(*n);
  return true;
}

std::string error_reply(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "E%02x", code);
  return text;
}

constexpr int kErrorArgument = 0x16;  // EINVAL: a malformed command
constexpr int kErrorAccess = 0x0E;    // EFAULT: no memory, or none that can be written, there

}  // namespace

// Opens the listening socket and the wake pipe, but accepts nobody yet; that is left to serve() or
// watch(). A constructor that throws gets no destructor call, so each failure after the socket is
// open closes it here.
GdbServer::GdbServer(int port) {
  if (port < 0 || port > 65535) {
    throw GdbServerError("port " + std::to_string(port) + " is out of range (1 to 65535, or 0 for a free one)");
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw GdbServerError(std::string("cannot open a socket: ") + std::strerror(errno));
  const int one = 1;
  // Lets a new run bind the port while connections of an earlier run still linger in TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Bound to loopback, so only programs on this machine can connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0) {
    // Saved first, because close() may change errno before the message is built.
    const int error = errno;
    close(listener_);
    listener_ = -1;
    throw GdbServerError("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(error) +
                         (error == EADDRINUSE ? " (another program has the port; choose another, or 0 for a free one)" : ""));
  }
  // With port 0 the kernel picks a free port, so the real number has to be read back from the
  // socket.
  socklen_t size = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    close(listener_);
    throw GdbServerError(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
}

// The watcher has to be joined first, since it polls the very descriptors closed after it.
GdbServer::~GdbServer() {
  stop_watching();
  close_client();
  if (listener_ >= 0) close(listener_);
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

// --- packets -------------------------------------------------------------------------------

std::string GdbServer::frame(std::string_view payload) {
  std::string packet = "$";
  unsigned sum = 0;
  for (char c : payload) {
    // Characters that frame packets are escaped wherever they occur.
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      packet += '}';
      sum += '}';
      c = static_cast<char>(c ^ 0x20);
    }
    packet += c;
    sum += static_cast<unsigned char>(c);
  }
  packet += '#';
  packet += kHex[(sum >> 4) & 0xF];
  packet += kHex[sum & 0xF];
  return packet;
}

// Undoes the escaping of binary data: '}' is dropped and the next byte is XORed with 0x20. A '}'
// at the very end has nothing to escape and is kept as it is.
std::string GdbServer::unescape(std::string_view data) {
  std::string bytes;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '}' && i + 1 < data.size()) {
      bytes += static_cast<char>(data[++i] ^ 0x20);
    } else {
      bytes += data[i];
    }
  }
  return bytes;
}

// Writes the whole packet, going on after partial writes, and does not wait for gdb's
// acknowledgement; receive() discards that later. MSG_NOSIGNAL makes a closed connection an error
// here instead of a SIGPIPE that would end the process.
void GdbServer::send(std::string_view payload) {
  if (client_ < 0) return;
  const std::string packet = frame(payload);
  std::size_t sent = 0;
  while (sent < packet.size()) {
    const ssize_t n = ::send(client_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // gdb went away; the next receive finds out
    }
    sent += static_cast<std::size_t>(n);
  }
}

// Returns the next payload, still escaped, or nothing once the connection has ended or failed.
// input_ is searched before the socket is read, because one recv may bring several packets or part
// of one, and watch() may have left bytes there.
std::optional<std::string> GdbServer::receive() {
  for (;;) {
    // Acknowledgements and stray Ctrl-Cs (the target is stopped already) come between packets.
    const std::size_t start = input_.find('$');
    if (start != std::string::npos) {
      const std::size_t hash = input_.find('#', start);
      // Both checksum digits must have arrived; otherwise the partial packet stays in input_ and
      // more is read.
      if (hash != std::string::npos && hash + 2 < input_.size()) {
        const std::string payload = input_.substr(start + 1, hash - start - 1);
        const int high = hex_digit(input_[hash + 1]);
        const int low = hex_digit(input_[hash + 2]);
        // Also drops whatever came before the '$', such as the '+' for our last reply.
        input_.erase(0, hash + 3);
        unsigned sum = 0;
        for (char c : payload) sum += static_cast<unsigned char>(c);
        const bool intact = high >= 0 && low >= 0 && static_cast<unsigned>(high << 4 | low) == (sum & 0xFF);
        if (acks_ && client_ >= 0) {
          const char ack = intact ? '+' : '-';
          ::send(client_, &ack, 1, MSG_NOSIGNAL);
        }
        // Without acknowledgements there is no way to ask for a repeat, so the payload is handed
        // on whatever its checksum.
        if (intact || !acks_) return payload;
        continue;  // gdb sends it again
      }
    } else {
      input_.clear();
    }
    if (client_ < 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    input_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Puts the per-connection state back to its start: a new gdb begins with acknowledgements on, is
// owed no stop reply, and must not inherit leftover input.
void GdbServer::close_client() {
  if (client_ >= 0) close(client_);
  client_ = -1;
  input_.clear();
  acks_ = true;
  waiting_ = false;
}

// --- watching the connection while the target runs ------------------------------------------

void GdbServer::start_watching() {
  // Cleared before the thread exists, so that nothing the new watcher reports can be overwritten.
  interrupted_ = attached_ = gone_ = false;
  watcher_ = std::thread([this] { watch(); });
}

// Wakes the watcher through the pipe and joins it, after which client_, input_ and the flags
// belong to the caller. Does nothing when no watcher was started. It must not run on the watcher's
// own thread, so on_interrupt cannot call it or serve().
void GdbServer::stop_watching() {
  if (!watcher_.joinable()) return;
  const char byte = 1;
  while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  watcher_.join();
  char drained;
  // The watcher leaves the wake byte unread. Left in the pipe, it would make the next watcher
  // return at once.
  while (read(wake_[0], &drained, 1) < 0 && errno == EINTR) {
  }
}

// Waits without a timeout for the wake byte or for one event worth stopping the target: a new
// connection, a Ctrl-C, or the loss of gdb. It then calls on_interrupt on this thread and ends,
// leaving the rest to serve(). With a client it polls that connection, otherwise the listener.
void GdbServer::watch() {
  for (;;) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {client_ >= 0 ? client_ : listener_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents == 0) continue;
    if (client_ < 0) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      client_ = fd;
      attached_ = true;
    } else {
      char buffer[4096];
      const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Only noted here; serve() closes the descriptor and detaches the target on its own
        // thread.
        gone_ = true;
      } else {
        // The whole buffer is gone through even after a Ctrl-C, so that packet bytes around it are
        // kept for receive().
        for (ssize_t i = 0; i < n; ++i) {
          if (buffer[i] == kInterrupt) {
            interrupted_ = true;
          } else {
            input_ += buffer[i];
          }
        }
        if (!interrupted_) continue;
      }
    }
    if (on_interrupt) on_interrupt();
    return;
  }
}

// --- serving a stop ------------------------------------------------------------------------

std::string GdbServer::stop_reply(GdbTarget& target, Stop why) const {
  // The signal (SIGTRAP for a breakpoint or a step, SIGINT for Ctrl-C), with the PC and the stack
  // pointer, which gdb reads first anyway.
  std::string reply = why == Stop::kInterrupt ? "T02" : "T05";
  // Register numbers are in hex here: 25 is 37, the PC, and 1d is 29, the stack pointer.
  reply += "25:" + hex_word(target.read_register(37)) + ";1d:" + hex_word(target.read_register(29)) + ";";
  return reply;
}

// Called whenever the target stops, and returns how it should go on. With no gdb connected it
// returns at once with the listener watched, except at the start with `wait` set, when it blocks
// until gdb connects.
GdbServer::Resume GdbServer::serve(GdbTarget& target, Stop why, bool wait) {
  stop_watching();
  if (gone_) {
    close_client();
    target.detach();
  }
  if (interrupted_ && why == Stop::kTrap) interrupted_ = false;  // the breakpoint came first
  if (client_ < 0 && why == Stop::kStart && wait) {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        client_ = fd;
        break;
      }
      if (errno != EINTR) throw GdbServerError(std::string("cannot accept gdb's connection: ") + std::strerror(errno));
    }
  }
  if (client_ < 0) {
    start_watching();
    return Resume::kContinue;
  }
  const int one = 1;
  // Packets are small and each waits for an answer, so Nagle's algorithm would only delay them.
  setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Only a gdb that resumed the target is owed this report. One that has just connected asks with
  // '?' itself, and an unasked reply would be taken as the answer to its first command.
  if (waiting_) {
    send(stop_reply(target, why));
    waiting_ = false;
  }
  for (;;) {
    const auto packet = receive();
    // gdb has gone: the target is detached and runs on, with the listener watched for another
    // connection.
    if (!packet) {
      close_client();
      target.detach();
      start_watching();
      return Resume::kContinue;
    }
    std::optional<Resume> resume;
    const auto reply = command(target, *packet, resume);
    if (reply) send(*reply);
    if (resume) {
      // Started before the target runs again, so that a Ctrl-C during the run is noticed. After a
      // session has ended client_ is -1, and the watcher waits for a new gdb instead.
      start_watching();
      return *resume;
    }
  }
}

// Tells a gdb waiting on a resumed target that the program exited. The status is two hex digits,
// so only the low eight bits go out: 256 is sent as W00 and -1 as Wff.
void GdbServer::run_ended(int exit_code) {
  stop_watching();
  if (client_ >= 0 && waiting_) {
    char reply[8];
    std::snprintf(reply, sizeof reply, "W%02x", exit_code & 0xFF);
    send(reply);
  }
  close_client();
}

// --- the commands --------------------------------------------------------------------------

std::optional<std::string> GdbServer::command(GdbTarget& target, const std::string& packet,
                                              std::optional<Resume>& resume) {
  // The result is the reply to send, or nullopt when none is due now or it was already sent. An
  // empty string is a real reply, "$#00", by which gdb learns that a command is unsupported.
  // Setting `resume` makes serve() return.
  std::string_view args(packet);
  if (args.empty()) return "";
  const char kind = args[0];
  args.remove_prefix(1);

  // A resume gets no answer now; the stop reply of the next stop, or the exit report, answers it.
  const auto resume_with = [&](Resume how) -> std::optional<std::string> {
    resume = how;
    waiting_ = true;
    return std::nullopt;
  };
  // c [ADDR], s [ADDR], C SIG[;ADDR], S SIG[;ADDR]: the target goes on, from ADDR if given.
  const auto resume_from = [&](Resume how, bool with_signal) -> std::optional<std::string> {
    // The signal is dropped, since only the address matters here: "C05;8000" goes on from 0x8000,
    // and "C05" from the current PC.
    if (with_signal) {
      const std::size_t semicolon = args.find(';');
      args = semicolon == std::string_view::npos ? std::string_view() : args.substr(semicolon + 1);
    }
    if (!args.empty()) {
      const auto address = parse_number(args);
      if (!address || !args.empty() || *address > 0xFFFFFFFFu) return error_reply(kErrorArgument);
      target.write_register(37, static_cast<std::uint32_t>(*address));
    }
    return resume_with(how);
  };
  // D, k, vKill: the session ends and the run goes on (detached) or ends (killed).
  const auto end_session = [&](bool acknowledge, bool kill) -> std::optional<std::string> {
    // Must come before close_client(), after which send() does nothing.
    if (acknowledge) send("OK");
    close_client();
    if (kill) {
      target.kill();
    } else {
      target.detach();
    }
    // Set for a kill too, just to leave the loop in serve(); the ending itself is asked for
    // through target.kill().
    resume = Resume::kContinue;
    return std::nullopt;
  };

  switch (kind) {
    case '?': return stop_reply(target, Stop::kTrap);
    case 'g': {
      std::string reply;
      for (int n = 0; n < GdbTarget::kRegisters; ++n) reply += hex_word(target.read_register(n));
      return reply;
    }
    case 'G': {
      // Eight digits for each register, in order, so register 2 starts at digit 16. Text beyond
      // the last one is ignored.
      if (args.size() < 8u * GdbTarget::kRegisters) return error_reply(kErrorArgument);
      for (int n = 0; n < GdbTarget::kRegisters; ++n) {
        const auto value = parse_word(args.substr(8u * static_cast<std::size_t>(n), 8));
        if (!value) return error_reply(kErrorArgument);
        target.write_register(n, *value);  // the registers that cannot be written keep their value
      }
      return "OK";
    }
    case 'p': {
      const auto n = parse_number(args);
      if (!n || !args.empty()) return error_reply(kErrorArgument);
      // Registers gdb's description has and this core lacks (the floating-point unit's) are
      // unavailable.
      if (*n >= GdbTarget::kRegisters) return "xxxxxxxx";
      return hex_word(target.read_register(static_cast<int>(*n)));
    }
    // "P25=34120008" writes 0x08001234 to register 37. Unlike G, a refused write is reported to
    // gdb.
    case 'P': {
      const auto n = parse_number(args);
      if (!n || args.empty() || args[0] != '=') return error_reply(kErrorArgument);
      const auto value = parse_word(args.substr(1));
      if (!value) return error_reply(kErrorArgument);
      if (*n >= GdbTarget::kRegisters || !target.write_register(static_cast<int>(*n), *value)) {
        return error_reply(kErrorAccess);
      }
      return "OK";
    }
    case 'm': {
      std::uint32_t address = 0;
      std::size_t length = 0;
      if (!parse_range(args, address, length, 0)) return error_reply(kErrorArgument);
      std::vector<std::uint8_t> bytes(length);
      const std::size_t got = target.read_memory(address, bytes.data(), length);
      // A read that stops short returns the bytes it got; only one that gets nothing is an error.
      if (got == 0 && length != 0) return error_reply(kErrorAccess);
      return hex_bytes(bytes.data(), got);
    }
    case 'M':
    case 'X': {
      std::uint32_t address = 0;
      std::size_t length = 0;
      if (!parse_range(args, address, length, ':')) return error_reply(kErrorArgument);
      std::vector<std::uint8_t> bytes;
      if (kind == 'M') {
        auto parsed = parse_hex_bytes(args);
        if (!parsed) return error_reply(kErrorArgument);
        bytes = std::move(*parsed);
      } else {
        // X carries raw bytes, of which the framing characters are escaped, so the length can be
        // compared only after unescaping.
        const std::string data = unescape(args);
        bytes.assign(data.begin(), data.end());
      }
      if (bytes.size() != length) return error_reply(kErrorArgument);
      // A write of length 0 succeeds without touching memory; gdb sends an empty X to find out
      // whether the command is supported.
      if (length != 0 && !target.write_memory(address, bytes.data(), length)) return error_reply(kErrorAccess);
      return "OK";
    }
    case 'Z':
    case 'z': {
      // Z0 software, Z1 hardware: both stop before the instruction; watchpoints are not served.
      if (args.size() < 2 || (args[0] != '0' && args[0] != '1') || args[1] != ',') return "";
      args.remove_prefix(2);
      std::uint32_t address = 0;
      std::size_t length = 0;
      const std::size_t semicolon = args.find(';');  // conditions evaluated by the target: not offered
      // "Z0,8000,4;..." leaves "8000,4" here. The length has to parse but is not passed on: a
      // breakpoint is set by its address alone.
      std::string_view range = args.substr(0, semicolon);
      if (!parse_range(range, address, length, 0)) return error_reply(kErrorArgument);
      return target.set_breakpoint(address, kind == 'Z') ? "OK" : error_reply(kErrorAccess);
    }
    case 'c': return resume_from(Resume::kContinue, false);
    case 's': return resume_from(Resume::kStep, false);
    case 'C': return resume_from(Resume::kContinue, true);
    case 'S': return resume_from(Resume::kStep, true);
    case 'D': return end_session(true, false);
    case 'k': return end_session(false, true);
    case 'H': return "OK";  // one thread: every thread is it
    case 'T': return "OK";
    default: break;
  }

  // These names are matched against the whole packet, as `args` has lost its first character.
  // rfind from position 0 tests only the start.
  const auto starts = [&](std::string_view prefix) { return packet.rfind(prefix, 0) == 0; };
  if (starts("qSupported")) {
    char reply[80];
    std::snprintf(reply, sizeof reply, "PacketSize=%zx;QStartNoAckMode+;vContSupported+", kPacketSize);  // in hex
    return std::string(reply);
  }
  if (starts("QStartNoAckMode")) {
    // Sent here rather than returned, so the mode changes after the OK is out. This packet itself
    // was already acknowledged in receive().
    send("OK");
    acks_ = false;
    return std::nullopt;
  }
  if (starts("qAttached")) return "1";  // gdb's quit detaches, and the run goes on
  if (starts("qC")) return "QC1";
  // The thread list comes in two steps: m1 names the single thread, and the l that answers the
  // follow-up query ends the list.
  if (starts("qfThreadInfo")) return "m1";
  if (starts("qsThreadInfo")) return "l";
  if (starts("qSymbol")) return "OK";
  if (starts("qRcmd,")) {
    const auto bytes = parse_hex_bytes(std::string_view(packet).substr(6));
    if (!bytes) return error_reply(kErrorArgument);
    const std::string output = target.monitor(std::string(bytes->begin(), bytes->end()));
    // The command's text goes out hex-coded in an O packet, which gdb prints; the OK that follows
    // tells it the command is finished.
    send("O" + hex_bytes(reinterpret_cast<const std::uint8_t*>(output.data()), output.size()));
    return "OK";
  }
  if (starts("vCont?")) return "vCont;c;C;s;S";
  if (starts("vCont;")) {
    // One thread: the first action is its own.
    std::string_view action = std::string_view(packet).substr(6);
    // "vCont;s:1;c" steps: only the letter of the first action counts, and its signal or thread is
    // not looked at.
    if (!action.empty() && (action[0] == 's' || action[0] == 'S')) return resume_with(Resume::kStep);
    if (!action.empty() && (action[0] == 'c' || action[0] == 'C')) return resume_with(Resume::kContinue);
    return error_reply(kErrorArgument);
  }
  if (starts("vKill")) return end_session(true, true);
  return "";
}

}  // namespace kestrel::board::emulator
