// The runtime's serial terminal as a running image: lines typed at line rate and their echo as
// the terminal sees it on RB10, the start-up banner, overrun and recovery, and both senders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serial_harness.h"

using namespace serial_test;

namespace {

const std::string kBanner = "\n\r..protothreads start..\n\r";

// What the terminal received after the banner.
std::string echo(const Harness& h) {
  const std::string& all = h.adapter.received();
  EXPECT_EQ(all.substr(0, kBanner.size()), kBanner);
  return all.size() > kBanner.size() ? all.substr(kBanner.size()) : std::string();
}

struct Expected {
  std::string text;
  std::int32_t num_char;
};

TEST(SerialTerminal, TypedLinesAreStoredAndEchoed) {
  const std::string x40(40, 'x');
  struct Case {
    const char* name;
    std::string typed;
    std::vector<Expected> lines;
    std::string echo;
  };
  const Case cases[] = {
      {"a set-point command", "sp 1500\r", {{"sp 1500", 7}}, "sp 1500\r\n"},
      {"carriage return and line feed: the line feed starts the next line",
       "ab\r\ncd\r",
       {{"ab", 2}, {"\ncd", 3}},
       "ab\r\n\ncd\r\n"},
      {"backspace is stored like any byte", "a\bc\r", {{"a\bc", 3}}, "a\bc\r\n"},
      {"delete on an empty line", "\x7f\r", {{"", 0}}, "\x7f \x7f\r\n"},
      {"delete on a non-empty line", "ab\x7f\r", {{"a", 1}}, "ab\x7f \x7f\r\n"},
      {"more deletes than characters", "ab\x7f\x7f\x7f" "c\r", {{"c", 1}},
       "ab\x7f \x7f\x7f \x7f\x7f \x7f" "c\r\n"},
      {"a full line ends at 31 characters, terminated", x40 + "\r",
       {{std::string(31, 'x'), 31}, {std::string(9, 'x'), 9}},
       x40 + "\r\n"},
      {"exactly 31 characters, then an empty line", std::string(31, 'y') + "\r",
       {{std::string(31, 'y'), 31}, {"", 0}},
       std::string(31, 'y') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    LineReader reader;
    h.threads.push_back([&] { reader.run(); });
    const Cycles typed_at = 5 * kMillisecond;
    h.type_at(typed_at, c.typed);
    h.run_until(typed_at + (c.typed.size() + 4) * h.adapter.frame_cycles() + kMillisecond);
    ASSERT_EQ(reader.lines.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(reader.lines[i].text, c.lines[i].text) << "line " << i;
      EXPECT_EQ(reader.lines[i].num_char, c.lines[i].num_char) << "line " << i;
      EXPECT_TRUE(reader.lines[i].terminated) << "line " << i;
    }
    EXPECT_EQ(echo(h), c.echo);
    EXPECT_EQ(h.uart.overruns(), 0u);
  }
}

TEST(SerialTerminal, TheBannerIs26BytesOnRb10AndHoldsPtSetupAbout2Point3ms) {
  Harness h;
  Cycles first_edge = 0;
  Cycles banner_done = 0;
  h.board.pins().b(10).on_change([&](bool level) {
    if (!level && first_edge == 0) first_edge = h.board.now();
  });
  h.adapter.on_receive([&](std::uint8_t) {
    if (h.adapter.received().size() == kBanner.size()) banner_done = h.board.now();
  });
  h.run_until(5 * kMillisecond);

  EXPECT_EQ(kBanner.size(), 26u);
  EXPECT_EQ(h.adapter.received(), kBanner);
  EXPECT_EQ(h.uart.transmitted(), kBanner);
  // 26 frames of 87.0 us, each started once the one before has left the shift register.
  const double frame_us = 10 * 348 / 40.0;
  const double banner_us = static_cast<double>(banner_done - first_edge) / 40.0;
  EXPECT_GT(banner_us, 25.5 * frame_us);  // decoded at the middle of the last stop bit
  EXPECT_LT(banner_us, 26 * frame_us + 5);
  EXPECT_NEAR(static_cast<double>(banner_done) / 40.0, 2300, 60);
  // PT_setup returns once the last byte is in the transmitter: 25 frames and a little.
  const double setup_us = static_cast<double>(h.setup_done - first_edge) / 40.0;
  EXPECT_GT(setup_us, 25 * frame_us);
  EXPECT_LT(setup_us, 25 * frame_us + 10);

  nlohmann::json report;
  h.board.report(report);
  EXPECT_EQ(report["uart2"]["tx"], kBanner);
  EXPECT_EQ(report["uart2"]["rx_bytes"], 0);
  EXPECT_EQ(report["uart2"]["overruns"], 0);
}

// What is typed while the reader is not yet reading waits in the 8-byte receive FIFO; a byte
// that finds it full is lost with everything after it until the reader has emptied the FIFO.
// The line that lost bytes is discarded at its end (a carriage return the receiver kept), so a
// wrong value is never handed on; the line after it stands alone.
TEST(SerialTerminal, ALineThatLostBytesToAnOverrunIsDiscardedAndTheNextStandsAlone) {
  struct Case {
    const char* name;
    std::string early;  // typed while the reader is not yet reading
    std::vector<std::string> lines;
    std::string echo;
    std::uint64_t overruns;
    std::uint64_t rx_bytes;  // taken into the receive FIFO
    std::uint64_t rx_lost;   // the byte that found the FIFO full and those after it
  };
  const Case cases[] = {
      {"eight bytes fit", "abcdefgh", {"abcdefghok", "next"}, "abcdefghok\r\nnext\r\n", 0, 16, 0},
      {"the ninth is lost: the line is dropped", "abcdefghi", {"next"}, "abcdefghok\r\nnext\r\n", 1, 16, 1},
      {"many lost", "abcdefghijklmn", {"next"}, "abcdefghok\r\nnext\r\n", 1, 16, 6},
      {"a carriage return lost: the line goes on into the next, which is dropped", "abcdefgh\r",
       {"next"}, "abcdefghok\r\nnext\r\n", 1, 16, 1},
      {"a line ended before the overrun stands", "abcdefg\rxy", {"abcdefg", "next"},
       "abcdefg\r\nok\r\nnext\r\n", 1, 16, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    LineReader reader;
    reader.start_ms = 10;
    h.threads.push_back([&] { reader.run(); });
    h.type_at(3 * kMillisecond, c.early);
    h.type_at(13 * kMillisecond, "ok\r");
    h.type_at(15 * kMillisecond, "next\r");
    h.run_until(18 * kMillisecond);
    ASSERT_EQ(reader.lines.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(reader.lines[i].text, c.lines[i]) << "line " << i;
    EXPECT_EQ(h.uart.overruns(), c.overruns);
    EXPECT_EQ(h.uart.received_bytes(), c.rx_bytes);
    EXPECT_EQ(echo(h), c.echo);
    nlohmann::json report;
    h.board.report(report);
    EXPECT_EQ(report["uart2"]["overruns"], c.overruns);
    EXPECT_EQ(report["uart2"]["rx_bytes"], c.rx_bytes);
    EXPECT_EQ(report["uart2"]["rx_lost"], c.rx_lost);
    EXPECT_EQ(report["uart2"]["framing_errors"], 0);
  }
}

// A thread that sends each of `texts` in turn with `send`, from `start_ms` on.
struct Sender {
  Sender(int (*send_fn)(struct pt*), std::vector<std::string> to_send)
      : send(send_fn), texts(std::move(to_send)) {}

  int (*send)(struct pt*);
  std::vector<std::string> texts;
  std::uint32_t start_ms = 6;

  struct Exit {
    int child_calls;
    std::size_t transmitted;  // bytes UART2 had sent when the sender exited
    std::uint64_t blocks;     // DMA blocks completed by then
  };
  std::vector<Exit> exits;
  int child_calls = 0;
  std::size_t next = 0;
  struct pt pt_thread = {};
  struct pt pt_child = {};

  int call_child() {
    ++child_calls;
    return send(&pt_child);
  }

  int run(Harness& h) {
    PT_BEGIN(&pt_thread);
    PT_YIELD_UNTIL(&pt_thread, time_tick_millsec >= start_ms);
    while (next < texts.size()) {
      std::strcpy(PT_send_buffer, texts[next].c_str());
      child_calls = 0;
      PT_SPAWN(&pt_thread, &pt_child, call_child());
      exits.push_back(Exit{child_calls, h.uart.transmitted().size() - kBanner.size(), h.dma.blocks_done()});
      ++next;
    }
    PT_YIELD_UNTIL(&pt_thread, false);
    PT_END(&pt_thread);
  }
};

TEST(SerialSenders, SendWhatIsInTheBufferAndExit) {
  struct Case {
    const char* name;
    int (*send)(struct pt*);
    std::string text;
    std::string sent;
    bool at_once;  // exits on its first call
  };
  const std::string s31(31, 'q');
  const Case cases[] = {
      {"processor: a word", PutSerialBuffer, "hello", "hello", false},
      {"processor: empty", PutSerialBuffer, "", "", true},
      {"processor: 31 characters", PutSerialBuffer, s31, s31, false},
      {"DMA: a word, terminator included", PT_DMA_PutSerialBuffer, "hello", std::string("hello\0", 6), false},
      {"DMA: one character", PT_DMA_PutSerialBuffer, "h", std::string("h\0", 2), false},
      {"DMA: empty", PT_DMA_PutSerialBuffer, "", "", true},
      {"DMA: 31 characters", PT_DMA_PutSerialBuffer, s31, s31 + std::string(1, '\0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Sender sender{c.send, {c.text}};
    h.threads.push_back([&] { sender.run(h); });
    int serial_accesses = 0;
    h.board.set_access_observer([&](std::uint32_t pa, bool, std::uint32_t) {
      const bool serial = (pa >= kestrel::board::Bus::address_of("U2MODE") && pa <= kestrel::board::Bus::address_of("U2BRGINV")) ||
                           (pa >= kestrel::board::Bus::address_of("DMACON") && pa <= kestrel::board::Bus::address_of("DCH1DATINV"));
      if (serial && h.setup_done != 0 && time_tick_millsec >= sender.start_ms) ++serial_accesses;
    });
    h.run_until(14 * kMillisecond);
    ASSERT_EQ(sender.exits.size(), 1u);
    EXPECT_EQ(h.uart.transmitted().substr(kBanner.size()), c.sent);
    EXPECT_EQ(echo(h), c.sent) << "what the terminal sees";
    EXPECT_EQ(sender.exits[0].child_calls == 1, c.at_once);
    if (c.at_once) {
      EXPECT_EQ(serial_accesses, 0) << "neither UART2 nor the channel is touched";
    }
  }
}

TEST(SerialSenders, TheDmaSenderMovesOneByteATransmitRequestAndWaitsForItsOwnBlock) {
  Harness h;
  Sender sender{PT_DMA_PutSerialBuffer, {"abc", "wxyz", "k"}};
  h.threads.push_back([&] { sender.run(h); });
  h.run_until(10 * kMillisecond);
  ASSERT_EQ(sender.exits.size(), 3u);
  EXPECT_EQ(h.uart.transmitted().substr(kBanner.size()), std::string("abc\0wxyz\0k\0", 11));
  // Each send exits when its own block has ended: the block count has moved on by one each
  // time, although the flag was still set from the send before.
  for (std::size_t i = 0; i < sender.exits.size(); ++i) EXPECT_EQ(sender.exits[i].blocks, i + 1) << i;
  // A cell per byte after the first: "bc\0", "xyz\0", "\0".
  EXPECT_EQ(h.dma.cells_moved(), 3u + 4u + 1u);
  // The last cell of a block fills the FIFO's last free place behind the bytes still queued:
  // the sender is done while the UART still has the rest to shift out.
  EXPECT_LT(sender.exits[0].transmitted, 4u);
}

}  // namespace
