// Fuzz target: the serial terminal's line reader on the board, fed arbitrary bytes at arbitrary
// pacing through RPB8.
//
// Input: the first byte sets when the reader starts reading (0 to 15 ms after start-up, so that
// bytes typed before then can overrun the receive FIFO); then pairs of (pause, byte): the pause
// before the byte's frame in sixteenths of a frame time (0 to 255; 0 is back to back, one frame
// time after the previous byte), and the byte itself.
//
// Checked after every completed line, beside what AddressSanitizer and UndefinedBehaviorSanitizer
// check on every access:
//   - 0 <= num_char <= 31 and PT_term_buffer[num_char] is the terminating 0;
//   - the line is what the editing rules make of the bytes the reader took from U2RXREG
//     (carriage return ends it, delete erases one character, everything else is stored, 31
//     characters end it without carriage return), and a line during which the reader cleared
//     an overrun (OERR) is discarded at its end, the next line starting afresh.
// A failed check prints what was expected and found, and traps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/parts/serial_adapter.h"
#include "pt_serial.h"

namespace {

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::Event;

constexpr std::uint32_t kU2RxReg = 0x1F806230u;
constexpr std::uint32_t kU2StaClr = 0x1F806214u;
constexpr std::uint32_t kOerr = 1u << 1;
constexpr Cycles kMillisecond = 40'000;

struct Session {
  std::uint32_t start_ms = 0;
  std::string consumed;            // bytes the reader took from U2RXREG, in order
  std::size_t consumed_checked = 0;
  std::string model_line;          // the line the rules build from `consumed`
  std::vector<std::size_t> overruns_cleared;  // bytes consumed when the reader cleared OERR
  std::size_t overruns_seen = 0;
  std::size_t lines = 0;
  struct pt pt_thread = {};
  struct pt pt_input = {};
};
Session* g_session = nullptr;

[[noreturn]] void fail(const char* what, const std::string& expected, const std::string& found) {
  std::fprintf(stderr, "line reader: %s\n  expected: ", what);
  for (unsigned char c : expected) std::fprintf(stderr, "%02x ", c);
  std::fprintf(stderr, "\n  found:    ");
  for (unsigned char c : found) std::fprintf(stderr, "%02x ", c);
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

// Applies the editing rules to the bytes consumed since the last check; returns true when they
// complete a line (the line is then in model_line, and checking restarts after it).
bool model_completes_line(Session& s, std::string& line) {
  // A line that ends with the byte at `index` lost bytes when OERR was cleared before that byte
  // was read (and after the previous line's end): it is dropped.
  auto overran = [&s](std::size_t index) {
    bool any = false;
    while (s.overruns_seen < s.overruns_cleared.size() && s.overruns_cleared[s.overruns_seen] <= index) {
      ++s.overruns_seen;
      any = true;
    }
    return any;
  };
  while (s.consumed_checked < s.consumed.size()) {
    const std::size_t index = s.consumed_checked;
    const char c = s.consumed[s.consumed_checked++];
    bool ended = false;
    if (c == 13) {
      ended = true;
    } else if (c == 127) {
      if (!s.model_line.empty()) s.model_line.pop_back();
    } else {
      s.model_line.push_back(c);
      ended = s.model_line.size() == PT_SERIAL_BUFFER_SIZE - 1;
    }
    if (!ended) continue;
    line = s.model_line;
    s.model_line.clear();
    if (!overran(index)) return true;
  }
  return false;
}

void check_line(Session& s) {
  if (num_char < 0 || num_char > PT_SERIAL_BUFFER_SIZE - 1) {
    fail("num_char out of range", std::to_string(PT_SERIAL_BUFFER_SIZE - 1), std::to_string(num_char));
  }
  if (PT_term_buffer[num_char] != 0) fail("the line is not terminated at num_char", "", "");
  const std::string found(PT_term_buffer, static_cast<std::size_t>(num_char));
  std::string expected;
  if (!model_completes_line(s, expected)) fail("a line ended that the rules do not end", "", found);
  if (expected != found) fail("the line differs from the rules", expected, found);
  ++s.lines;
}

int reader(Session& s) {
  PT_BEGIN(&s.pt_thread);
  PT_YIELD_UNTIL(&s.pt_thread, time_tick_millsec >= s.start_ms);
  for (;;) {
    PT_SPAWN(&s.pt_thread, &s.pt_input, PT_GetSerialBuffer(&s.pt_input));
    check_line(s);
  }
  PT_END(&s.pt_thread);
}

void image_main() {
  PT_setup();
  INTEnableSystemMultiVectoredInt();
  for (;;) reader(*g_session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Session session;
  session.start_ms = data[0] & 15u;
  g_session = &session;
  std::memset(PT_term_buffer, 0x5A, sizeof PT_term_buffer);  // no terminator left from before
  num_char = 0;

  Board board;
  auto& adapter = board.add_part<kestrel::board::SerialAdapter>(board, board.pins().b(8), board.pins().b(10));
  board.set_access_observer([&session](std::uint32_t pa, bool write, std::uint32_t value) {
    if (!write && pa == kU2RxReg) session.consumed.push_back(static_cast<char>(value & 0xFFu));
    if (write && pa == kU2StaClr && (value & kOerr) != 0) session.overruns_cleared.push_back(session.consumed.size());
  });

  // Typing starts once the banner is out, at 3 ms.
  std::vector<std::unique_ptr<Event>> typing;
  Cycles at = 3 * kMillisecond;
  const Cycles sixteenth = adapter.frame_cycles() / 16;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    at += static_cast<Cycles>(data[i]) * sixteenth;
    const char byte = static_cast<char>(data[i + 1]);
    typing.push_back(std::make_unique<Event>([&adapter, byte] { adapter.send(std::string(1, byte)); }));
    board.scheduler().schedule(*typing.back(), at);
  }
  const std::size_t typed = (size - 1) / 2;
  const Cycles end = at + static_cast<Cycles>(typed + 2) * adapter.frame_cycles() + (16 + 2) * kMillisecond;
  board.run(image_main, end);
  g_session = nullptr;
  return 0;
}
