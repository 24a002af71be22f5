// UART2 as the firmware sees it through the library: the baud-rate generator, frames on the
// pin, the transmit FIFO and its flags, the transmit request, the receive FIFO, overrun and
// framing errors, and the settings the board refuses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/uart.h"
#include "board/parts/serial_adapter.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Cycles;
using kestrel::board::Event;
using kestrel::board::Pin;
using kestrel::board::SerialAdapter;
using kestrel::board::Uart2;

namespace {

constexpr Cycles kBit115200 = 348;  // 4 x (86 + 1) cycles at 40 MHz
constexpr Cycles kFrame115200 = 10 * kBit115200;
constexpr std::uint32_t kU2TxIrq = 55;

void run_for(Board& board, Cycles n) {
  const Cycles until = board.now() + n;
  while (board.scheduler().has_pending() && board.scheduler().next_due() <= until) {
    board.scheduler().jump_to_next_event();
  }
  board.scheduler().advance(until - board.now());
}

// UART2 as PT_setup leaves it: RPB8 in, RPB10 out, 115200 8N1, module and both directions on.
void open_uart(std::uint32_t rate = 115200) {
  U2RXR = 4;
  RPB10R = 2;
  UARTConfigure(UART2, UART_ENABLE_PINS_TX_RX_ONLY);
  UARTSetLineControl(UART2, UART_DATA_SIZE_8_BITS | UART_PARITY_NONE | UART_STOP_BITS_1);
  UARTSetDataRate(UART2, 40000000, rate);
  UARTEnable(UART2, UART_ENABLE | UART_PERIPHERAL | UART_RX | UART_TX);
}

// The pin's level at cycle `at`, from its history.
bool level_at(const Pin& pin, Cycles at) {
  bool level = pin.initial_level();
  for (const auto& change : pin.history()) {
    if (change.at > at) break;
    level = change.level;
  }
  return level;
}

TEST(Uart2BaudRate, TheLibraryPicksTheDivisorAndModeClosestToTheRate) {
  struct Case {
    std::uint32_t rate;
    bool brgh;
    std::uint32_t brg;
    std::uint32_t actual;
  };
  const Case cases[] = {
      {115200, true, 86, 114942},     // standard mode would give 113636 (U2BRG 21)
      {9600, true, 1041, 9596},       // standard: 9615 (U2BRG 259), 15 off against 4
      {250000, false, 9, 250000},     // both exact: standard mode is kept
      {300, false, 8332, 300},        // both within a baud: standard mode
      {1000000, true, 9, 1000000},    // standard mode cannot come closer than 833333
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    Board board;
    UARTSetDataRate(UART2, 40000000, c.rate);
    EXPECT_EQ((U2MODE & U2MODEbits.BRGH.mask) != 0, c.brgh);
    EXPECT_EQ(static_cast<std::uint32_t>(U2BRG), c.brg);
    EXPECT_EQ(UARTGetDataRate(UART2, 40000000), c.actual);
    const Cycles bit = (c.brgh ? 4 : 16) * (c.brg + 1);
    EXPECT_EQ(board.device<Uart2>().bit_cycles(), bit);
  }
}

TEST(Uart2Transmit, AFrameIsStartBitEightDataBitsLsbFirstAndStopBitAtTheBitTime) {
  for (const std::uint8_t byte : {0x55, 0x00, 0xFF, 0x41, 0x80}) {
    SCOPED_TRACE(static_cast<int>(byte));
    Board board;
    Pin& tx = board.pins().b(10);
    open_uart();
    tx.keep_history(true);
    EXPECT_TRUE(tx.level()) << "the line idles high once the transmitter is on";
    UARTSendDataByte(UART2, byte);
    const Cycles start = tx.history().at(0).at;
    EXPECT_FALSE(tx.history().at(0).level);
    run_for(board, kFrame115200 + 100);
    for (int bit = 0; bit < 10; ++bit) {
      const bool expected = bit == 0 ? false : bit == 9 ? true : ((byte >> (bit - 1)) & 1) != 0;
      EXPECT_EQ(level_at(tx, start + bit * kBit115200 + kBit115200 / 2), expected) << "bit " << bit;
    }
    // Every edge sits on a bit boundary.
    for (const auto& change : tx.history()) EXPECT_EQ((change.at - start) % kBit115200, 0u);
    EXPECT_EQ(board.device<Uart2>().transmitted(), std::string(1, static_cast<char>(byte)));
  }
}

TEST(Uart2Transmit, TheFrameReachesRb10OnlyWhenPinSelectRoutesU2txThere) {
  for (const std::uint32_t rpb10r : {0u, 2u}) {
    SCOPED_TRACE(rpb10r);
    Board board;
    open_uart();
    RPB10R = rpb10r;
    Pin& tx = board.pins().b(10);
    const std::uint64_t edges_before = tx.edges();
    UARTSendDataByte(UART2, 'A');
    run_for(board, kFrame115200 + 100);
    EXPECT_EQ(board.device<Uart2>().transmitted(), "A") << "the UART sends either way";
    EXPECT_EQ(tx.edges() > edges_before, rpb10r == 2);
  }
}

// The PIC32MX1XX/2XX's UART buffers 8 bytes each way (data sheet DS60001168, section 19.0).
TEST(Uart2Transmit, FifoAndShiftRegisterHoldNineBytesAndSetTheFlags) {
  static_assert(Uart2::kFifoDepth == 8);
  Board board;
  open_uart();
  struct After {
    int writes;
    bool utxbf;
    bool trmt;
  };
  const After expected[] = {{0, false, true}, {1, false, false}, {8, false, false}, {9, true, false}};
  int written = 0;
  for (const auto& e : expected) {
    while (written < e.writes) UARTSendDataByte(UART2, static_cast<std::uint8_t>('a' + written++));
    SCOPED_TRACE(e.writes);
    EXPECT_EQ(!UARTTransmitterIsReady(UART2), e.utxbf);
    EXPECT_EQ(UARTTransmissionHasCompleted(UART2) != 0, e.trmt);
  }
  UARTSendDataByte(UART2, 'z');  // the FIFO is full: lost
  const Cycles start = board.now();
  while (!UARTTransmissionHasCompleted(UART2)) {
  }
  EXPECT_EQ(board.device<Uart2>().transmitted(), "abcdefghi");
  // Nine frames back to back (the first started with the first write, a few cycles earlier).
  EXPECT_NEAR(static_cast<double>(board.now() - start), 9.0 * kFrame115200, 60.0);
}

TEST(Uart2Transmit, ClearingUtxenDropsWhatIsBufferedAndReleasesThePin) {
  Board board;
  open_uart();
  for (char c : std::string("abc")) UARTSendDataByte(UART2, static_cast<std::uint8_t>(c));
  run_for(board, kBit115200 * 3);
  UARTEnable(UART2, UART_DISABLE | UART_TX);
  EXPECT_TRUE(UARTTransmissionHasCompleted(UART2));
  EXPECT_FALSE(board.pins().b(10).driven_by_chip());
  run_for(board, 4 * kFrame115200);
  EXPECT_EQ(board.device<Uart2>().transmitted(), "");
}

TEST(Uart2Transmit, TheTransmitRequestFollowsUtxisel) {
  struct Case {
    std::uint32_t utxisel;
    int requests;  // enabling, then writing two bytes and letting them go out
  };
  // 00 (room in the FIFO): on enabling and after each write; 01 (all sent): on enabling and
  // when the second byte is out; 10 (FIFO empty): on enabling, after the first write (it goes
  // straight to the shift register) and when the second moves into the shift register.
  const Case cases[] = {{0, 3}, {1, 2}, {2, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utxisel);
    Board board;
    int requests = 0;
    board.intc().on_request([&](int irq) { requests += irq == static_cast<int>(kU2TxIrq); });
    U2STASET = c.utxisel << 14;
    open_uart();
    UARTSendDataByte(UART2, 'x');
    UARTSendDataByte(UART2, 'y');
    run_for(board, 3 * kFrame115200);
    EXPECT_EQ(requests, c.requests);
    EXPECT_TRUE(board.intc().flag(kU2TxIrq)) << "U2TXIF";
  }
}

TEST(Uart2Transmit, U2txifCannotBeClearedWhileTheRequestIsAsserted) {
  struct Case {
    const char* name;
    std::uint32_t utxisel;
    bool stays_set;  // right after a byte was written
  };
  const Case cases[] = {
      {"00: the FIFO has room", 0, true},
      {"01: not everything is sent", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    U2STASET = c.utxisel << 14;
    open_uart();
    UARTSendDataByte(UART2, 'x');
    IFS1CLR = 1u << (kU2TxIrq - 32);
    EXPECT_EQ(board.intc().flag(kU2TxIrq), c.stays_set);
  }
}

// U2STA is kept in the register's storage, stored again at every change of the module's state,
// so a read and a peek give the word at each step; the glitch and the frame's end are changes
// the module makes at its own samples, with no access to announce them.
TEST(Uart2Status, TheStatusWordFollowsEveryChangeOfTheModule) {
  Board board;
  auto& adapter = board.add_part<SerialAdapter>(board, board.pins().b(8), board.pins().b(10));
  Pin& rx = board.pins().b(8);
  const Cycles frame = adapter.frame_cycles();
  struct Step {
    const char* what;
    std::function<void()> act;
    std::uint32_t sta;  // URXEN 0x1000, UTXEN 0x400, UTXBF 0x200, TRMT 0x100, RIDLE 0x10, OERR 2, URXDA 1
  };
  const Step steps[] = {
      {"reset", [] {}, 0x110},
      {"on, both directions", [] { open_uart(); }, 0x1510},
      {"a byte in the shift register", [] { UARTSendDataByte(UART2, 'a'); }, 0x1410},
      {"eight more fill the FIFO",
       [] { for (int i = 0; i < 8; ++i) UARTSendDataByte(UART2, 'b'); }, 0x1610},
      {"one frame sent, the FIFO has room", [&] { run_for(board, kFrame115200 + 10); }, 0x1410},
      {"everything sent", [&] { run_for(board, 9 * kFrame115200); }, 0x1510},
      {"a frame coming in", [&] { adapter.send("x"); run_for(board, frame / 2); }, 0x1500},
      {"the frame received", [&] { run_for(board, frame); }, 0x1511},
      {"the byte read", [] { (void)UARTGetDataByte(UART2); }, 0x1510},
      {"a falling edge", [&] { rx.drive_external(false); run_for(board, 50); rx.drive_external(true); }, 0x1500},
      {"a glitch at the start bit's middle", [&] { run_for(board, kBit115200); }, 0x1510},
      {"nine bytes, one too many", [&] { adapter.send("abcdefghi"); run_for(board, 9 * frame + 100); }, 0x1513},
      {"OERR cleared, the FIFO emptied", [] { U2STACLR = U2STAbits.OERR.mask; }, 0x1510},
      {"the transmitter off with a byte on the way",
       [] { UARTSendDataByte(UART2, 'c'); UARTEnable(UART2, UART_DISABLE | UART_TX); }, 0x1110},
      {"a frame coming in again", [&] { adapter.send("y"); run_for(board, frame / 2); }, 0x1100},
      {"the module off mid-frame", [] { U2MODECLR = U2MODEbits.ON.mask; }, 0x1110},
  };
  const std::uint32_t sta_pa = kestrel::board::Bus::address_of("U2STA");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(board.bus().peek(sta_pa), step.sta);
    EXPECT_EQ(static_cast<std::uint32_t>(U2STA), step.sta);
  }
}

TEST(Uart2Receive, BytesFromRpb8WaitInTheFifoOldestFirst) {
  Board board;
  auto& adapter = board.add_part<SerialAdapter>(board, board.pins().b(8), board.pins().b(10));
  open_uart();
  EXPECT_FALSE(UARTReceivedDataIsAvailable(UART2));
  adapter.send("Hi!");
  run_for(board, 3 * adapter.frame_cycles() + 100);
  std::string got;
  while (UARTReceivedDataIsAvailable(UART2)) got += static_cast<char>(UARTGetDataByte(UART2));
  EXPECT_EQ(got, "Hi!");
  EXPECT_EQ(board.device<Uart2>().received_bytes(), 3u);
  EXPECT_EQ(U2STA & U2STAbits.OERR.mask, 0u);
}

// A debugger's peek (Bus::peek) shows the oldest byte and takes none, at no cost in time.
TEST(Uart2Receive, APeekAtU2rxregShowsTheOldestByteAndTakesNone) {
  Board board;
  auto& adapter = board.add_part<SerialAdapter>(board, board.pins().b(8), board.pins().b(10));
  open_uart();
  adapter.send("Hi");
  run_for(board, 2 * adapter.frame_cycles() + 100);
  const std::uint32_t rxreg = kestrel::board::Bus::address_of("U2RXREG");
  const Cycles now = board.now();
  EXPECT_EQ(board.bus().peek(rxreg), static_cast<std::uint32_t>('H'));
  EXPECT_EQ(board.bus().peek(rxreg), static_cast<std::uint32_t>('H'));
  EXPECT_EQ(board.now(), now);
  std::string got;
  while (UARTReceivedDataIsAvailable(UART2)) got += static_cast<char>(UARTGetDataByte(UART2));
  EXPECT_EQ(got, "Hi");
}

TEST(Uart2Receive, AnOverrunStopsReceptionUntilOerrIsClearedWhichEmptiesTheFifo) {
  Board board;
  auto& adapter = board.add_part<SerialAdapter>(board, board.pins().b(8), board.pins().b(10));
  auto& uart = board.device<Uart2>();
  open_uart();
  adapter.send("abcdefghij");  // the ninth byte finds the FIFO full
  run_for(board, 10 * adapter.frame_cycles() + 100);
  EXPECT_NE(U2STA & U2STAbits.OERR.mask, 0u);
  EXPECT_EQ(uart.overruns(), 1u);
  EXPECT_EQ(uart.received_bytes(), 8u);
  EXPECT_EQ(uart.lost_bytes(), 2u) << "i found the FIFO full, j came while OERR was set";

  // The bytes kept can still be read; while OERR is set nothing more comes in.
  EXPECT_EQ(UARTGetDataByte(UART2), 'a');
  adapter.send("k");
  run_for(board, adapter.frame_cycles() + 100);
  EXPECT_EQ(uart.received_bytes(), 8u);
  EXPECT_EQ(uart.lost_bytes(), 3u);
  EXPECT_TRUE(UARTReceivedDataIsAvailable(UART2));

  // Clearing OERR empties the receiver, and reception goes on.
  U2STACLR = U2STAbits.OERR.mask;
  EXPECT_FALSE(UARTReceivedDataIsAvailable(UART2));
  adapter.send("l");
  run_for(board, adapter.frame_cycles() + 100);
  EXPECT_EQ(UARTGetDataByte(UART2), 'l');
  EXPECT_EQ(uart.overruns(), 1u);
  EXPECT_EQ(uart.received_bytes(), 9u);
  EXPECT_EQ(uart.lost_bytes(), 3u);
}

TEST(Uart2Receive, AFrameUnderWayWhenOerrIsClearedIsLostToo) {
  Board board;
  auto& adapter = board.add_part<SerialAdapter>(board, board.pins().b(8), board.pins().b(10));
  auto& uart = board.device<Uart2>();
  open_uart();
  adapter.send("abcdefghi");
  run_for(board, 9 * adapter.frame_cycles() + 100);
  ASSERT_NE(U2STA & U2STAbits.OERR.mask, 0u);
  EXPECT_EQ(uart.lost_bytes(), 1u);
  adapter.send("j");
  run_for(board, adapter.frame_cycles() / 2);
  U2STACLR = U2STAbits.OERR.mask;  // halfway through j's frame
  EXPECT_EQ(uart.lost_bytes(), 2u);
}

TEST(Uart2Receive, ALowStopBitIsAFramingErrorKeptWithItsByte) {
  Board board;
  open_uart();
  Pin& rx = board.pins().b(8);
  rx.drive_external(true);
  // 0x5A with a stop bit held low, then the line back high one bit later.
  std::vector<std::unique_ptr<Event>> edges;
  const Cycles start = board.now() + 1000;
  const std::uint8_t byte = 0x5A;
  for (int bit = 0; bit <= 10; ++bit) {
    const bool level = bit == 0 ? false : bit <= 8 ? ((byte >> (bit - 1)) & 1) != 0 : bit == 10;
    edges.push_back(std::make_unique<Event>([&rx, level] { rx.drive_external(level); }));
    board.scheduler().schedule(*edges.back(), start + bit * kBit115200);
  }
  run_for(board, 1000 + 12 * kBit115200);
  EXPECT_NE(U2STA & (1u << 2), 0u) << "FERR";
  EXPECT_EQ(UARTGetDataByte(UART2), byte);
  EXPECT_EQ(U2STA & (1u << 2), 0u) << "FERR belongs to the byte read";
  EXPECT_EQ(board.device<Uart2>().framing_errors(), 1u);
}

TEST(Uart2Settings, WhatTheBoardDoesNotModelStopsTheRunNamingIt) {
  struct Case {
    const char* name;
    kestrel_sfr_t* reg;
    std::uint32_t bits;
    const char* message;
  };
  const Case cases[] = {
      {"even parity", &U2MODESET, UART_PARITY_EVEN, "8 data bits, no parity, 1 stop bit"},
      {"two stop bits", &U2MODESET, UART_STOP_BITS_2, "8 data bits, no parity, 1 stop bit"},
      {"9 data bits", &U2MODESET, UART_DATA_SIZE_9_BITS, "8 data bits, no parity, 1 stop bit"},
      {"flow control", &U2MODESET, UART_ENABLE_PINS_CTS_RTS, "UEN"},
      {"loopback", &U2MODESET, UART_ENABLE_LOOPBACK, "LPBACK"},
      {"IrDA", &U2MODESET, UART_ENABLE_IRDA, "IREN"},
      {"inverted receive", &U2MODESET, UART_INVERT_RECEIVE_POLARITY, "RXINV"},
      {"inverted transmit", &U2STASET, 1u << 13, "UTXINV"},
      {"break", &U2STASET, 1u << 11, "UTXBRK"},
      {"reserved UTXISEL", &U2STASET, 3u << 14, "UTXISEL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    open_uart();
    try {
      *c.reg = c.bits;
      ADD_FAILURE() << "accepted";
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("UART2"), std::string::npos) << e.what();
    }
  }
}

TEST(Uart2Report, TheSectionEscapesWhatIsNotPrintableText) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\n\r..protothreads start..\n\r", "\n\r..protothreads start..\n\r"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f \x7f", "\\x7f \\x7f"},
      {"back\\slash\t", "back\\\\slash\t"},
      {"\xff\x08", "\\xff\\x08"},
  };
  for (const auto& c : cases) EXPECT_EQ(Uart2::escape(c.bytes), c.text);
}

}  // namespace
