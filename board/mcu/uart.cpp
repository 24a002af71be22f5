#include "board/mcu/uart.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "board/mcu/oscillator.h"
#include "board/mcu/pps.h"

namespace kestrel::board {
namespace {

namespace mode = reg::U2MODE;
namespace sta = reg::U2STA;

constexpr int kFrameBits = 10;  // start, 8 data, stop

}  // namespace

Uart2::Uart2(Board& board)
    : board_(board),
      tx_out_(board.peripheral_output("U2TX")),
      mode_(board.bus().claim<nullptr, &Uart2::write_mode>(*this, mode::id)),
      sta_(board.bus().claim<nullptr, &Uart2::write_sta>(*this, sta::id)),
      brg_(board.bus().claim(*this, reg::U2BRG::id)),
      tx_event_(*this, Event::Calls<&Uart2::tx_bit>{}),
      receiver_(board.scheduler(), [this] { return rx_level(); },
                [this](int bit) { return rx_bit_cycles_ / 2 + static_cast<Cycles>(bit) * rx_bit_cycles_; },
                [this](std::uint8_t byte, bool framing_error) { received(byte, framing_error); },
                [this] { store_status(); }) {
  store_status();  // the reset value's TRMT and RIDLE, from the module's own state
  board.bus().claim<nullptr, &Uart2::write_txreg>(*this, reg::U2TXREG::id);
  board.bus().claim<&Uart2::read_rxreg>(*this, reg::U2RXREG::id);
  board.intc().set_request_level(irq::U2TX);
}

void Uart2::connect() {
  oscillator_ = &board_.device<Oscillator>();
  pin_select_ = &board_.device<PinSelect>();
  board_.device<PinSelect>().on_input_change(PpsInput::U2RX, [this](bool level) { on_rx_level(level); });
}

bool Uart2::on() const { return mode_.test(mode::ON); }
bool Uart2::tx_enabled() const { return on() && sta_.test(sta::UTXEN); }
bool Uart2::rx_enabled() const { return on() && sta_.test(sta::URXEN); }

Cycles Uart2::bit_cycles() const {
  const Cycles clocks = mode_.test(mode::BRGH) ? 4 : 16;
  return clocks * (static_cast<Cycles>(brg_.value()) + 1) * oscillator_->pb_divisor();
}

double Uart2::baud() const {
  return static_cast<double>(kSystemHz) / static_cast<double>(bit_cycles());
}

std::uint32_t Uart2::status() const {
  std::uint32_t s = sta_.value() & sta_.info().writable;
  s = sta::URXDA.put(s, !rx_fifo_.empty());
  s = sta::OERR.put(s, oerr_);
  s = sta::FERR.put(s, !rx_fifo_.empty() && rx_fifo_.front().framing_error);
  s = sta::RIDLE.put(s, !receiver_.busy());
  s = sta::TRMT.put(s, !tsr_busy_ && tx_fifo_.empty());
  s = sta::UTXBF.put(s, tx_fifo_.size() >= kFifoDepth);
  return s;
}

void Uart2::store_status() { sta_.set(status()); }

std::uint32_t Uart2::read_rxreg(Register&) {
  if (rx_fifo_.empty()) return 0;
  const Received r = rx_fifo_.front();
  rx_fifo_.pop_front();
  store_status();
  return r.byte;
}

std::uint32_t Uart2::peek(const Register&) const { return rx_fifo_.empty() ? 0 : rx_fifo_.front().byte; }

void Uart2::check_mode() const {
  if (!on()) return;
  const auto fail = [](const char* what) {
    throw BoardError(std::string("UART2: ") + what + " is not modelled (U2MODE)");
  };
  if (mode_.test(mode::PDSEL) || mode_.test(mode::STSEL)) {
    fail("a frame other than 8 data bits, no parity, 1 stop bit");
  }
  if (mode_.test(mode::IREN)) fail("IrDA (IREN)");
  if (mode_.test(mode::UEN)) fail("flow-control or clock pins (UEN other than 00)");
  if (mode_.test(mode::LPBACK)) fail("loopback (LPBACK)");
  if (mode_.test(mode::ABAUD)) fail("auto-baud (ABAUD)");
  if (mode_.test(mode::RXINV)) fail("inverted receive polarity (RXINV)");
}

void Uart2::check_status() const {
  const auto fail = [](const char* what) {
    throw BoardError(std::string("UART2: ") + what + " is not modelled (U2STA)");
  };
  if (sta_.test(sta::UTXINV)) fail("inverted transmit polarity (UTXINV)");
  if (sta_.test(sta::UTXBRK)) fail("break transmission (UTXBRK)");
  if (sta_.test(sta::ADDEN) || sta_.test(sta::ADM_EN)) fail("address detection (ADDEN, ADM_EN)");
  if (sta_.get(sta::UTXISEL) == 3u) fail("the reserved UTXISEL value 11");
}

void Uart2::write_mode(Register& r, Op op, std::uint32_t value) {
  const bool tx_was = tx_enabled();
  const bool rx_was = rx_enabled();
  r.store(op, value);
  check_mode();
  enables_changed(tx_was, rx_was);
}

void Uart2::write_sta(Register& r, Op op, std::uint32_t value) {
  const bool tx_was = tx_enabled();
  const bool rx_was = rx_enabled();
  // The write acts on the status as read (the stored word); the writable bits take it, the
  // module's own bits stay its own.
  const std::uint32_t after = r.info().apply(op, r.value(), value);
  r.set(after & r.info().writable);
  store_status();
  check_status();
  // OERR can only be cleared by software; clearing it empties the receiver.
  if (oerr_ && !sta::OERR.in(after)) {
    oerr_ = false;
    if (receiver_.busy() && rx_discard_) ++rx_lost_;  // a frame cut short is lost too
    rx_fifo_.clear();
    receiver_.cancel();
    store_status();
  }
  enables_changed(tx_was, rx_was);
  update_tx_request(false);
}

void Uart2::write_txreg(Register&, Op, std::uint32_t value) {
  if (!on()) return;
  if (tx_fifo_.size() < kFifoDepth) tx_fifo_.push_back(static_cast<std::uint8_t>(value & 0xFFu));
  store_status();
  start_frame_if_idle();
  update_tx_request(true);
}

void Uart2::enables_changed(bool tx_was, bool rx_was) {
  const bool tx_now = tx_enabled();
  const bool rx_now = rx_enabled();
  if (tx_was && !tx_now) reset_transmitter();
  if (!tx_was && tx_now) {
    drive_tx(true);
    start_frame_if_idle();
  }
  if (!on()) {
    // The module off: buffers and status back to their reset state.
    tx_fifo_.clear();
    reset_receiver();
    store_status();
  } else if (rx_was && !rx_now) {
    reset_receiver();
  }
  if (tx_was != tx_now) update_tx_request(false);
}

// --- transmitter ---------------------------------------------------------------------------

void Uart2::drive_tx(bool level) { tx_out_.drive(true, level); }

void Uart2::reset_transmitter() {
  tx_fifo_.clear();
  tsr_busy_ = false;
  store_status();
  board_.scheduler().cancel(tx_event_);
  tx_out_.drive(false, true);
  board_.intc().hold_request(irq::U2TX, false);
}

void Uart2::start_frame_if_idle() {
  if (!tx_enabled() || tsr_busy_ || tx_fifo_.empty()) return;
  tsr_ = tx_fifo_.front();
  tx_fifo_.pop_front();
  tsr_busy_ = true;
  store_status();
  tx_bit_ = 0;
  tx_frame_start_ = board_.now();
  tx_bit_cycles_ = bit_cycles();
  drive_tx(false);  // start bit
  board_.scheduler().schedule(tx_event_, tx_frame_start_ + tx_bit_cycles_);
}

void Uart2::tx_bit() {
  ++tx_bit_;
  if (tx_bit_ < kFrameBits) {
    const bool level = tx_bit_ <= 8 ? ((tsr_ >> (tx_bit_ - 1)) & 1u) != 0 : true;
    drive_tx(level);
    board_.scheduler().schedule(
        tx_event_, tx_frame_start_ + static_cast<Cycles>(tx_bit_ + 1) * tx_bit_cycles_);
    return;
  }
  // The stop bit is out: the byte has been sent.
  tsr_busy_ = false;
  store_status();
  transmitted_.push_back(static_cast<char>(tsr_));
  start_frame_if_idle();
  update_tx_request(false);
  const std::uint8_t sent = tsr_;
  for (const auto& listener : tx_listeners_) listener(sent);
}

void Uart2::update_tx_request(bool written) {
  bool condition = false;
  if (tx_enabled()) {
    switch (sta_.get(sta::UTXISEL)) {
      case 0: condition = tx_fifo_.size() < kFifoDepth; break;
      case 1: condition = !tsr_busy_ && tx_fifo_.empty(); break;
      case 2: condition = tx_fifo_.empty(); break;
    }
  }
  // Raised when the condition starts to hold, and at a write while it holds; the controller
  // keeps the condition (its held bit is what request_asserted answers for this request).
  InterruptController& intc = board_.intc();
  const bool request = condition && (written || !intc.request_asserted(irq::U2TX));
  intc.hold_request(irq::U2TX, condition);
  if (request) intc.raise(irq::U2TX);
}

// --- receiver ------------------------------------------------------------------------------

void Uart2::reset_receiver() {
  rx_fifo_.clear();
  oerr_ = false;
  receiver_.cancel();
  store_status();
}

bool Uart2::rx_level() const {
  const Pin* pin = pin_select_->input_pin(PpsInput::U2RX);
  return pin == nullptr || pin->level();  // no pin: the line idles high
}

void Uart2::on_rx_level(bool level) {
  if (level || !rx_enabled() || receiver_.busy()) return;
  // While OERR is set the receiver takes nothing: the frame is only followed, to count it lost.
  rx_discard_ = oerr_;
  rx_bit_cycles_ = bit_cycles();
  receiver_.begin();
  store_status();
}

void Uart2::received(std::uint8_t byte, bool framing_error) {
  if (rx_discard_) {
    ++rx_lost_;
    return;
  }
  if (framing_error) ++framing_errors_;
  if (rx_fifo_.size() >= kFifoDepth) {
    oerr_ = true;
    ++overruns_;
    ++rx_lost_;
    store_status();
    board_.intc().raise(irq::U2E);
    return;
  }
  rx_fifo_.push_back(Received{byte, framing_error});
  store_status();
  ++received_bytes_;
  board_.intc().raise(irq::U2RX);
  if (framing_error) board_.intc().raise(irq::U2E);
}

// --- report --------------------------------------------------------------------------------

std::string Uart2::escape(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\') {
      text += "\\\\";
    } else if ((b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t') {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      text += hex;
    }
  }
  return text;
}

void Uart2::report(nlohmann::json& report) const {
  report["uart2"] = {{"tx", escape(transmitted_)},
                     {"rx_bytes", received_bytes_},
                     {"rx_lost", rx_lost_},
                     {"overruns", overruns_},
                     {"framing_errors", framing_errors_}};
}

KESTREL_MCU_DEVICE(Uart2);

}  // namespace kestrel::board
