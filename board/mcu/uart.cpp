#include "board/mcu/uart.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "board/mcu/pps.h"

namespace kestrel::board {
namespace {

constexpr std::uint32_t kMode = 0x1F806200u;
constexpr std::uint32_t kSta = 0x1F806210u;
constexpr std::uint32_t kTxreg = 0x1F806220u;
constexpr std::uint32_t kRxreg = 0x1F806230u;
constexpr std::uint32_t kBrg = 0x1F806240u;
constexpr std::uint32_t kOsccon = 0x1F80F000u;

// U2MODE
constexpr std::uint32_t kOn = 1u << 15;
constexpr std::uint32_t kBrgh = 1u << 3;
constexpr std::uint32_t kModeWritable = 0xBBFFu;  // bits 10 and 14 are not implemented
constexpr std::uint32_t kIren = 1u << 12;
constexpr std::uint32_t kUen = 3u << 8;
constexpr std::uint32_t kLpback = 1u << 6;
constexpr std::uint32_t kAbaud = 1u << 5;
constexpr std::uint32_t kRxinv = 1u << 4;
constexpr std::uint32_t kPdsel = 3u << 1;
constexpr std::uint32_t kStsel = 1u << 0;

// U2STA
constexpr std::uint32_t kUrxda = 1u << 0;
constexpr std::uint32_t kOerr = 1u << 1;
constexpr std::uint32_t kFerr = 1u << 2;
constexpr std::uint32_t kRidle = 1u << 4;
constexpr std::uint32_t kAdden = 1u << 5;
constexpr std::uint32_t kTrmt = 1u << 8;
constexpr std::uint32_t kUtxbf = 1u << 9;
constexpr std::uint32_t kUtxen = 1u << 10;
constexpr std::uint32_t kUtxbrk = 1u << 11;
constexpr std::uint32_t kUrxen = 1u << 12;
constexpr std::uint32_t kUtxinv = 1u << 13;
constexpr std::uint32_t kUtxiselShift = 14;
constexpr std::uint32_t kAdmEn = 1u << 24;
// ADM_EN, ADDR, UTXISEL, UTXINV, URXEN, UTXBRK, UTXEN, URXISEL, ADDEN
constexpr std::uint32_t kStaWritable = 0x01FFFCE0u;

constexpr int kFrameBits = 10;  // start, 8 data, stop

}  // namespace

Uart2::Uart2(Board& board)
    : board_(board),
      tx_out_(board.peripheral_output("U2TX")),
      tx_event_([this] { tx_bit(); }),
      rx_event_([this] { rx_sample(); }) {
  for (std::uint32_t pa : {kMode, kSta, kTxreg, kRxreg, kBrg}) board.bus().claim(*this, pa);
  board.device<PinSelect>().on_input_change(PpsInput::U2RX,
                                            [this](bool level) { on_rx_level(level); });
  board.intc().set_request_level(kIrqTransmit, [this] { return tx_request_; });
}

bool Uart2::on() const { return (mode_ & kOn) != 0; }
bool Uart2::tx_enabled() const { return on() && (sta_ & kUtxen) != 0; }
bool Uart2::rx_enabled() const { return on() && (sta_ & kUrxen) != 0; }

Cycles Uart2::bit_cycles() const {
  // The peripheral clock is the system clock divided by OSCCON.PBDIV (1:1 in every image).
  const std::uint32_t osccon = board_.bus().read(kOsccon);
  const Cycles pb_divisor = Cycles{1} << ((osccon >> 19) & 3u);
  const Cycles clocks = (mode_ & kBrgh) ? 4 : 16;
  return clocks * (static_cast<Cycles>(brg_) + 1) * pb_divisor;
}

double Uart2::baud() const {
  return static_cast<double>(kSystemHz) / static_cast<double>(bit_cycles());
}

std::uint32_t Uart2::status() const {
  std::uint32_t s = sta_;
  if (!rx_fifo_.empty()) s |= kUrxda;
  if (oerr_) s |= kOerr;
  if (!rx_fifo_.empty() && rx_fifo_.front().framing_error) s |= kFerr;
  if (!rx_busy_) s |= kRidle;
  if (!tsr_busy_ && tx_fifo_.empty()) s |= kTrmt;
  if (tx_fifo_.size() >= kFifoDepth) s |= kUtxbf;
  return s;
}

std::uint32_t Uart2::read(std::uint32_t pa) {
  switch (pa) {
    case kMode: return mode_;
    case kSta: return status();
    case kBrg: return brg_;
    case kTxreg: return 0;  // write-only
    case kRxreg: {
      if (rx_fifo_.empty()) return 0;
      const Received r = rx_fifo_.front();
      rx_fifo_.pop_front();
      return r.byte;
    }
  }
  return 0;
}

bool Uart2::pure_read(std::uint32_t pa) const { return pa != kRxreg; }

std::uint32_t Uart2::peek(std::uint32_t pa) {
  if (pa == kRxreg) return rx_fifo_.empty() ? 0 : rx_fifo_.front().byte;
  return read(pa);
}

void Uart2::check_mode() const {
  if (!on()) return;
  const auto fail = [](const char* what) {
    throw BoardError(std::string("UART2: ") + what + " is not modelled (U2MODE)");
  };
  if (mode_ & (kPdsel | kStsel)) fail("a frame other than 8 data bits, no parity, 1 stop bit");
  if (mode_ & kIren) fail("IrDA (IREN)");
  if (mode_ & kUen) fail("flow-control or clock pins (UEN other than 00)");
  if (mode_ & kLpback) fail("loopback (LPBACK)");
  if (mode_ & kAbaud) fail("auto-baud (ABAUD)");
  if (mode_ & kRxinv) fail("inverted receive polarity (RXINV)");
}

void Uart2::check_status() const {
  const auto fail = [](const char* what) {
    throw BoardError(std::string("UART2: ") + what + " is not modelled (U2STA)");
  };
  if (sta_ & kUtxinv) fail("inverted transmit polarity (UTXINV)");
  if (sta_ & kUtxbrk) fail("break transmission (UTXBRK)");
  if (sta_ & (kAdden | kAdmEn)) fail("address detection (ADDEN, ADM_EN)");
  if (((sta_ >> kUtxiselShift) & 3u) == 3u) fail("the reserved UTXISEL value 11");
}

void Uart2::write(std::uint32_t pa, Op op, std::uint32_t value) {
  const bool tx_was = tx_enabled();
  const bool rx_was = rx_enabled();
  switch (pa) {
    case kMode:
      mode_ = apply_masked(op, mode_, value, kModeWritable);
      check_mode();
      enables_changed(tx_was, rx_was);
      break;
    case kSta: {
      const std::uint32_t before = status();
      const std::uint32_t after = apply(op, before, value);
      sta_ = after & kStaWritable;
      check_status();
      // OERR can only be cleared by software; clearing it empties the receiver.
      if (oerr_ && (after & kOerr) == 0) {
        oerr_ = false;
        rx_fifo_.clear();
        rx_busy_ = false;
        board_.scheduler().cancel(rx_event_);
      }
      enables_changed(tx_was, rx_was);
      update_tx_request(false);
      break;
    }
    case kBrg:
      brg_ = apply(op, brg_, value) & 0xFFFFu;
      break;
    case kTxreg:
      if (!on()) return;
      if (tx_fifo_.size() < kFifoDepth) tx_fifo_.push_back(static_cast<std::uint8_t>(value & 0xFFu));
      start_frame_if_idle();
      update_tx_request(true);
      break;
    case kRxreg:
      break;  // read-only
  }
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
  board_.scheduler().cancel(tx_event_);
  tx_out_.drive(false, true);
  tx_request_ = false;
}

void Uart2::start_frame_if_idle() {
  if (!tx_enabled() || tsr_busy_ || tx_fifo_.empty()) return;
  tsr_ = tx_fifo_.front();
  tx_fifo_.pop_front();
  tsr_busy_ = true;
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
  transmitted_.push_back(static_cast<char>(tsr_));
  start_frame_if_idle();
  update_tx_request(false);
  const std::uint8_t sent = tsr_;
  for (const auto& listener : tx_listeners_) listener(sent);
}

void Uart2::update_tx_request(bool written) {
  bool condition = false;
  if (tx_enabled()) {
    switch ((sta_ >> kUtxiselShift) & 3u) {
      case 0: condition = tx_fifo_.size() < kFifoDepth; break;
      case 1: condition = !tsr_busy_ && tx_fifo_.empty(); break;
      case 2: condition = tx_fifo_.empty(); break;
    }
  }
  const bool request = condition && (!tx_request_ || written);
  tx_request_ = condition;
  if (request) board_.intc().raise(kIrqTransmit);
}

// --- receiver ------------------------------------------------------------------------------

void Uart2::reset_receiver() {
  rx_fifo_.clear();
  rx_busy_ = false;
  oerr_ = false;
  board_.scheduler().cancel(rx_event_);
}

bool Uart2::rx_level() const {
  const Pin* pin = board_.device<PinSelect>().input_pin(PpsInput::U2RX);
  return pin == nullptr || pin->level();  // no pin: the line idles high
}

void Uart2::on_rx_level(bool level) {
  if (level || !rx_enabled() || rx_busy_ || oerr_) return;
  rx_busy_ = true;
  rx_bit_ = 0;
  rx_shift_ = 0;
  rx_frame_start_ = board_.now();
  rx_bit_cycles_ = bit_cycles();
  board_.scheduler().schedule(rx_event_, rx_frame_start_ + rx_bit_cycles_ / 2);
}

void Uart2::rx_sample() {
  const bool level = rx_level();
  if (rx_bit_ == 0 && level) {
    rx_busy_ = false;  // a glitch, not a start bit
    return;
  }
  if (rx_bit_ >= 1 && rx_bit_ <= 8 && level) rx_shift_ |= static_cast<std::uint8_t>(1u << (rx_bit_ - 1));
  if (rx_bit_ < kFrameBits - 1) {
    ++rx_bit_;
    board_.scheduler().schedule(
        rx_event_, rx_frame_start_ + rx_bit_cycles_ / 2 + static_cast<Cycles>(rx_bit_) * rx_bit_cycles_);
    return;
  }
  // The stop bit.
  rx_busy_ = false;
  const bool framing_error = !level;
  if (framing_error) ++framing_errors_;
  if (rx_fifo_.size() >= kFifoDepth) {
    oerr_ = true;
    ++overruns_;
    board_.intc().raise(kIrqError);
    return;
  }
  rx_fifo_.push_back(Received{rx_shift_, framing_error});
  ++received_bytes_;
  board_.intc().raise(kIrqReceive);
  if (framing_error) board_.intc().raise(kIrqError);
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
                     {"overruns", overruns_}};
}

KESTREL_MCU_DEVICE(60, Uart2);

}  // namespace kestrel::board
