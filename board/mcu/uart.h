// UART2: U2MODE, U2STA, U2TXREG, U2RXREG, U2BRG, for 8 data bits, no parity, 1 stop bit.
//
// Baud-rate generator: a bit lasts 4 x (U2BRG + 1) peripheral clocks with BRGH set, 16 x
// (U2BRG + 1) without, so the divisor's real baud error is kept (115200 asked from 40 MHz gives
// U2BRG = 86 with BRGH: 348 cycles a bit, 114943 baud, 87.0 us a frame). The bit time is taken
// when a frame starts.
//
// FIFOs: the PIC32MX1XX/2XX's UART has an 8-level transmit FIFO and an 8-level receive FIFO
// (data sheet DS60001168, section 19.0 "UART", its list of features; docs/chip.md cites it).
//
// Transmitter: an 8-byte transmit FIFO and the shift register. UTXBF is set while the FIFO is
// full, TRMT while both are empty. A byte moves from the FIFO into the shift register as soon as
// it is free and goes out on the U2TX output bit by bit (start bit low, 8 data bits from the
// least significant, stop bit high; idle high), so that pin select can carry it to RPB10 and a
// trace of the pin decodes as a serial line. The output is driven while the module (ON) and the
// transmitter (UTXEN) are on; clearing UTXEN drops what is buffered. A write while the FIFO is
// full is lost.
//
// Transmit request (U2TX, U2TXIF): asserted while the UTXISEL condition holds: 00 the FIFO
// has room, 01 everything has been sent, 10 the FIFO is empty. The request is raised when the
// condition starts to hold and again after every byte written while it still holds, so a DMA
// channel started by it moves one cell per request and keeps the FIFO full. While asserted,
// U2TXIF cannot be cleared: it is set again at once.
//
// Receiver: watches the pin that pin select gives U2RX (U2RXR = 4: RPB8) with the board's serial
// receiver (board/core/serial_receiver.h): a falling edge starts a frame; the start bit is
// checked at its middle and every following bit is sampled at its middle at the module's own
// bit time, taken when the frame starts. A low stop bit is a framing error (FERR, kept with the
// byte). Received bytes go to an 8-byte FIFO (URXDA while it holds one; U2RXREG reads the oldest
// and takes it out). A byte completed while the FIFO is full sets OERR and is lost, and the
// receiver takes no byte at all until software clears OERR; clearing OERR also empties the
// FIFO, as on the chip. Requests: U2RX (U2RXIF) for each byte received, U2E (U2EIF) on an
// overrun or framing error. The bytes lost are counted: the one that completed into a full FIFO,
// and every frame that came while OERR was set (the receiver follows those frames without taking
// them), also the one under way when software clears OERR.
//
// Not modelled, and a write that selects them stops the run with a message: 9-bit data,
// parity, 2 stop bits, IrDA, loopback, auto-baud, inverted polarities, break, address
// detection, flow-control pins (UEN other than 00).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/core/board.h"
#include "board/core/fifo.h"
#include "board/core/serial_receiver.h"

namespace kestrel::board {

class Oscillator;
class PinSelect;

class Uart2 : public Device {
 public:
  static constexpr std::size_t kFifoDepth = 8;

  explicit Uart2(Board& board);

  std::string_view name() const override { return "UART2"; }
  void connect() override;
  // U2RXREG as a read would give it, without taking the byte out of the FIFO.
  std::uint32_t peek(const Register& r) const override;
  // "uart2": {"tx": the bytes sent, escaped (escape below), "rx_bytes" (received into the FIFO),
  // "rx_lost" (bytes lost to overruns), "overruns" (times OERR was set), "framing_errors"
  // (bytes received with a low stop bit)}
  void report(nlohmann::json& report) const override;

  // One bit in system cycles at the current settings.
  Cycles bit_cycles() const;
  double baud() const;
  // Every byte whose frame has been sent completely, in order.
  const std::string& transmitted() const { return transmitted_; }
  std::uint64_t received_bytes() const { return received_bytes_; }
  std::uint64_t overruns() const { return overruns_; }
  std::uint64_t lost_bytes() const { return rx_lost_; }
  std::uint64_t framing_errors() const { return framing_errors_; }
  // Called when a byte's stop bit has been sent.
  void on_transmitted(std::function<void(std::uint8_t)> listener) {
    tx_listeners_.push_back(std::move(listener));
  }

  // Serial text for reports: printable ASCII, line feed, carriage return and tab as they are,
  // a backslash doubled, every other byte as \xHH (two lower-case hex digits).
  static std::string escape(std::string_view bytes);

 private:
  struct Received {
    std::uint8_t byte;
    bool framing_error;
  };

  bool on() const;
  bool tx_enabled() const;
  bool rx_enabled() const;
  // U2STA as the module's state makes it: the writable bits as stored, the status bits computed.
  std::uint32_t status() const;
  // Stores status() into U2STA. Called at every change of the state it is computed from, before
  // anything outside the module can run (a request raised, the output driven), so the register's
  // stored word is always what a read gives and the firmware's polls of it need no call.
  void store_status();
  void write_sta(Register& r, Op op, std::uint32_t value);
  void write_mode(Register& r, Op op, std::uint32_t value);
  void write_txreg(Register& r, Op op, std::uint32_t value);
  std::uint32_t read_rxreg(Register& r);
  void check_mode() const;
  void check_status() const;
  void enables_changed(bool tx_was, bool rx_was);

  void reset_transmitter();
  void start_frame_if_idle();
  void tx_bit();
  void update_tx_request(bool written);
  void drive_tx(bool level);

  void reset_receiver();
  void on_rx_level(bool level);
  void received(std::uint8_t byte, bool framing_error);
  bool rx_level() const;

  Board& board_;
  PeripheralOutput& tx_out_;
  const Oscillator* oscillator_ = nullptr;
  const PinSelect* pin_select_ = nullptr;
  Register& mode_;
  Register& sta_;  // the software-writable bits of U2STA
  Register& brg_;

  Fifo<std::uint8_t, kFifoDepth> tx_fifo_;
  bool tsr_busy_ = false;
  std::uint8_t tsr_ = 0;
  int tx_bit_ = 0;  // bit being sent: 0 start, 1..8 data, 9 stop
  Cycles tx_frame_start_ = 0;
  Cycles tx_bit_cycles_ = 0;
  Event tx_event_;

  Fifo<Received, kFifoDepth> rx_fifo_;
  bool oerr_ = false;
  bool rx_discard_ = false;  // the frame being followed came while OERR was set
  Cycles rx_bit_cycles_ = 0;
  SerialReceiver receiver_;

  std::string transmitted_;
  std::uint64_t received_bytes_ = 0;
  std::uint64_t overruns_ = 0;
  std::uint64_t rx_lost_ = 0;
  std::uint64_t framing_errors_ = 0;
  std::vector<std::function<void(std::uint8_t)>> tx_listeners_;
};

}  // namespace kestrel::board
