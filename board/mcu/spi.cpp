#include "board/mcu/spi.h"

#include <string>

#include <nlohmann/json.hpp>

#include "board/mcu/oscillator.h"
#include "board/mcu/pps.h"

namespace kestrel::board {
namespace {

// SPI1CON bits.
constexpr std::uint32_t kFrmen = 1u << 31;
constexpr std::uint32_t kEnhbuf = 1u << 16;
constexpr std::uint32_t kDissdo = 1u << 12;
constexpr std::uint32_t kMode32 = 1u << 11;
constexpr std::uint32_t kMode16 = 1u << 10;
constexpr std::uint32_t kCke = 1u << 8;
constexpr std::uint32_t kCkp = 1u << 6;
constexpr std::uint32_t kMsten = 1u << 5;
constexpr std::uint32_t kDissdi = 1u << 4;
constexpr std::uint32_t kMclksel = 1u << 23;
// The implemented bits of SPI1CON: frame control 31..23, SPIFE, ENHBUF, ON, SIDL, DISSDO,
// MODE32, MODE16, SMP, CKE, SSEN, CKP, MSTEN, DISSDI and the interrupt selections.
constexpr std::uint32_t kConWritable = 0xFF83BFFFu;
// SPI1CON2: AUDEN.
constexpr std::uint32_t kAuden = 1u << 7;
constexpr std::uint32_t kCon2Writable = 0x00009F8Bu;

// SPI1STAT bits.
constexpr std::uint32_t kSpirbf = 1u << 0;
constexpr std::uint32_t kSpitbf = 1u << 1;
constexpr std::uint32_t kSpitbe = 1u << 3;
constexpr std::uint32_t kSpirbe = 1u << 5;
constexpr std::uint32_t kSpirov = 1u << 6;
constexpr std::uint32_t kSpibusy = 1u << 11;

constexpr std::uint32_t kBrgMask = 0x1FFFu;  // SPI1BRG is 13 bits on this family

}  // namespace

Spi1::Spi1(Board& board)
    : board_(board),
      sdo_(board.peripheral_output("SDO1")),
      con_pa_(Bus::address_of("SPI1CON")),
      stat_pa_(Bus::address_of("SPI1STAT")),
      buf_pa_(Bus::address_of("SPI1BUF")),
      brg_pa_(Bus::address_of("SPI1BRG")),
      con2_pa_(Bus::address_of("SPI1CON2")),
      osccon_pa_(Bus::address_of("OSCCON")),
      frame_end_([this] { end_frame(); }) {
  for (std::uint32_t pa : {con_pa_, stat_pa_, buf_pa_, brg_pa_, con2_pa_}) board.bus().claim(*this, pa);
}

Cycles Spi1::bit_cycles() const {
  // The peripheral clock is the system clock divided by 2^PBDIV (OSCCON bits 20:19).
  if (oscillator_ == nullptr) oscillator_ = &board_.device<Oscillator>();
  const std::uint32_t osccon = oscillator_->read(osccon_pa_);
  const Cycles pb_divisor = Cycles{1} << ((osccon >> 19) & 3u);
  return 2 * (static_cast<Cycles>(brg_) + 1) * pb_divisor;
}

std::uint32_t Spi1::read(std::uint32_t pa) {
  if (pa == con_pa_) return con_;
  if (pa == con2_pa_) return con2_;
  if (pa == brg_pa_) return brg_;
  if (pa == stat_pa_) {
    std::uint32_t stat = 0;
    if (rx_full_) stat |= kSpirbf;
    if (tx_full_) stat |= kSpitbf;
    if (!tx_full_) stat |= kSpitbe;
    if (!rx_full_) stat |= kSpirbe;
    if (overflow_) stat |= kSpirov;
    if (shifting_ || tx_full_) stat |= kSpibusy;
    return stat;
  }
  // SPI1BUF: the received word; reading empties the receive buffer.
  rx_full_ = false;
  return rx_;
}

void Spi1::write(std::uint32_t pa, Op op, std::uint32_t value) {
  if (pa == con_pa_) {
    const bool was_on = on();
    con_ = apply_masked(op, con_, value, kConWritable);
    if (was_on && !on()) turn_off();
    drive_sdo();
    return;
  }
  if (pa == con2_pa_) {
    con2_ = apply_masked(op, con2_, value, kCon2Writable);
    return;
  }
  if (pa == brg_pa_) {
    brg_ = apply_masked(op, brg_, value, kBrgMask);
    return;
  }
  if (pa == stat_pa_) {
    // Only the receive overflow flag is writable, and only to clear it.
    const std::uint32_t now = overflow_ ? kSpirov : 0;
    overflow_ = (apply(op, now, value) & kSpirov) != 0 && overflow_;
    return;
  }
  // SPI1BUF (no companions): a word for the transmit buffer.
  if (!on()) return;  // the channel ignores its buffer while off
  if (!(con_ & kMsten)) {
    throw BoardError("SPI1BUF written in slave mode (SPI1CON.MSTEN clear), which the board does not model");
  }
  if (con_ & (kFrmen | kEnhbuf)) {
    throw BoardError(std::string("SPI1BUF written with ") + ((con_ & kFrmen) ? "framed mode (FRMEN)" : "the enhanced buffers (ENHBUF)") +
                     " on, which the board does not model");
  }
  if (con_ & kMclksel) {
    throw BoardError("SPI1BUF written with the reference clock as bit clock source (SPI1CON.MCLKSEL), which the board does not model");
  }
  if (con2_ & kAuden) {
    throw BoardError("SPI1BUF written in audio mode (SPI1CON2.AUDEN), which the board does not model");
  }
  if (tx_full_) {
    ++writes_lost_;  // the transmit buffer holds one word; this one is lost
    return;
  }
  tx_ = value;
  tx_full_ = true;
  if (!shifting_) start_frame();
}

void Spi1::start_frame() {
  const int bits = (con_ & kMode32) ? 32 : (con_ & kMode16) ? 16 : 8;
  frame_.bits = bits;
  frame_.value = bits == 32 ? tx_ : tx_ & ((1u << bits) - 1u);
  frame_.start = board_.now();
  frame_.bit_cycles = bit_cycles();
  frame_.clock_idle_high = (con_ & kCkp) != 0;
  frame_.data_on_active_to_idle = (con_ & kCke) != 0;
  tx_full_ = false;
  shifting_ = true;
  board_.scheduler().schedule(frame_end_, frame_.end());
}

void Spi1::end_frame() {
  shifting_ = false;
  ++frames_;
  ++frame_bits_[frame_.bits == 8 ? 0 : frame_.bits == 16 ? 1 : 2];
  std::uint32_t received = 0;
  if (!(con_ & kDissdi)) {
    if (pin_select_ == nullptr) pin_select_ = &board_.device<PinSelect>();
    const Pin* sdi = pin_select_->input_pin(PpsInput::SDI1);
    if (sdi != nullptr && sdi->level()) received = frame_.bits == 32 ? 0xFFFFFFFFu : (1u << frame_.bits) - 1u;
  }
  if (rx_full_) {
    overflow_ = true;  // the previous word was not read: this one is lost
  } else {
    rx_ = received;
    rx_full_ = true;
  }
  sdo_level_ = frame_.bit(frame_.bits - 1);
  drive_sdo();
  const SpiFrame done = frame_;
  for (const auto& listener : listeners_) listener(done);
  if (tx_full_ && !shifting_) start_frame();
}

void Spi1::turn_off() {
  // Turning the channel off resets it: a frame on the wire is cut, the buffers are emptied.
  if (shifting_) {
    board_.scheduler().cancel(frame_end_);
    ++frames_aborted_;
  }
  shifting_ = false;
  tx_full_ = false;
  rx_full_ = false;
  overflow_ = false;
}

void Spi1::drive_sdo() {
  // SDO1 is driven while the channel is on and DISSDO is clear; it idles at its last bit.
  sdo_.drive(on() && !(con_ & kDissdo), sdo_level_);
}

void Spi1::report(nlohmann::json& report) const {
  report["spi1"] = {
      {"on", on()},
      {"frames", frames_},
      {"frames_8bit", frame_bits_[0]},
      {"frames_16bit", frame_bits_[1]},
      {"frames_32bit", frame_bits_[2]},
      {"frames_aborted", frames_aborted_},
      {"writes_lost", writes_lost_},
      {"bit_rate_hz", static_cast<double>(kSystemHz) / static_cast<double>(bit_cycles())},
  };
}

KESTREL_MCU_DEVICE(40, Spi1);

}  // namespace kestrel::board
