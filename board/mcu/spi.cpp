#include "board/mcu/spi.h"

#include <string>

#include <nlohmann/json.hpp>

#include "board/mcu/oscillator.h"
#include "board/mcu/pps.h"

namespace kestrel::board {
namespace {

namespace con = reg::SPI1CON;
namespace stat = reg::SPI1STAT;

// The SPI1CON bits that give a frame's width.
constexpr std::uint32_t kWidthBits = con::MODE16.mask() | con::MODE32.mask();
// The SPI1STAT bits of the receive buffer (full or empty, overflowed).
constexpr std::uint32_t kReceiveBits = stat::SPIRBF.mask() | stat::SPIRBE.mask() | stat::SPIROV.mask();

}  // namespace

Spi1::Spi1(Board& board)
    : board_(board),
      sdo_(board.peripheral_output("SDO1")),
      con_(board.bus().claim<nullptr, &Spi1::write_con>(*this, con::id)),
      con2_(board.bus().claim<nullptr, &Spi1::write_con2>(*this, reg::SPI1CON2::id)),
      brg_(board.bus().claim<nullptr, &Spi1::write_brg>(*this, reg::SPI1BRG::id)),
      stat_(board.bus().claim<nullptr, &Spi1::write_stat>(*this, stat::id)),
      frame_end_(*this, Event::Calls<&Spi1::end_frame>{}) {
  update_stat();
  decode_control();
  drive_sdo();
  board.bus().claim<&Spi1::read_buf, &Spi1::write_buf>(*this, reg::SPI1BUF::id);
  board.on_sleep_change([this](bool asleep) {
    if (asleep && shifting_) {
      throw BoardError("sleep entered while SPI1 is shifting a frame: stopping it with the "
                       "peripheral clock is not modelled");
    }
  });
}

void Spi1::on_frame(std::function<void(const SpiFrame&)> listener) {
  listeners_.add(std::move(listener));
  frame_end_.calls(*this, Event::Calls<&Spi1::end_frame>{});
}

void Spi1::connect() {
  Oscillator& oscillator = board_.device<Oscillator>();
  oscillator_ = &oscillator;
  pin_select_ = &board_.device<PinSelect>();
  oscillator.on_pb_divisor_change([this] { note_bit_cycles(); });
  note_bit_cycles();
}

void Spi1::note_bit_cycles() {
  shape_.bit_cycles = 2 * (static_cast<Cycles>(brg_.value()) + 1) * oscillator_->pb_divisor();
  note_shape_cycles();
}

void Spi1::write_brg(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  note_bit_cycles();
}

void Spi1::write_stat(Register& r, Op op, std::uint32_t value) {
  // Only the receive overflow flag can be written, and only to clear it (the other bits are
  // read-only or already clear in the stored word).
  overflow_ = r.store(op, value) & stat::SPIROV.mask();
  update_stat();
}

std::uint32_t Spi1::read_buf(Register&) {
  // The received word; reading empties the receive buffer.
  if (rx_full_) {
    rx_full_ = false;
    update_stat();
  }
  return rx_;
}

void Spi1::write_con(Register& r, Op op, std::uint32_t value) {
  const std::uint32_t before = r.value();
  // Stored through the description, whose masks are constants here (r is SPI1CON).
  constexpr const RegisterInfo& kControl = info(con::id);
  const std::uint32_t control = kControl.apply(op, before, value);
  r.set(control);
  if (((before ^ control) & ~kWidthBits) == 0) [[likely]] {
    // The frame width alone (the driver's switch to 8-bit frames and back around each byte), or
    // nothing, changed: the rest of what decode_control gives is as it was, the channel stays on
    // or off, and SDO1 is driven as it was (only decode_control and a frame's end change what
    // drive_sdo gives it, and each calls it after the change).
    decode_width(control);
    return;
  }
  decode_control();
  if (con::ON.in(before) && !on()) turn_off();
  drive_sdo();
}

void Spi1::write_con2(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  decode_control();
  drive_sdo();  // changes nothing (SDO1's drive comes from SPI1CON), but keeps drive_sdo's rule plain
}

void Spi1::decode_width(std::uint32_t control) {
  // The width as a power of two over 8 bits: 0, 1 or 2 for 8, 16 or 32 bits.
  const unsigned log_bytes = con::MODE32.in(control) ? 2 : con::MODE16.in(control) ? 1 : 0;
  static constexpr std::uint32_t kMasks[3] = {0xFFu, 0xFFFFu, 0xFFFFFFFFu};
  shape_.bits = 8 << log_bytes;
  shape_mask_ = kMasks[log_bytes];
  note_shape_cycles();
}

void Spi1::decode_control() {
  const std::uint32_t control = con_.value();
  decode_width(control);
  shape_.clock_idle_high = con::CKP.in(control);
  shape_.data_on_active_to_idle = con::CKE.in(control);
  constexpr std::uint32_t kUnmodelled = con::FRMEN.mask() | con::ENHBUF.mask() | con::MCLKSEL.mask();
  takes_words_ = on() && con::MSTEN.in(control) && (control & kUnmodelled) == 0 &&
                 !con2_.test(reg::SPI1CON2::AUDEN);
  drives_sdo_ = on() && !con::DISSDO.in(control);
  samples_sdi_ = !con::DISSDI.in(control);
}

// Inline in SPI1BUF's write, where nearly every frame starts.
[[gnu::always_inline]] inline void Spi1::start_frame() {
  // The width, clock mode and bit time as SPI1CON, SPI1BRG and PBDIV give them now (decoded at
  // their last change).
  const Cycles start = board_.now();
  const Cycles end = start + shape_cycles_;  // frame_.end()
  frame_ = shape_;
  frame_.value = tx_ & shape_mask_;
  frame_.start = start;
  tx_full_ = false;
  shifting_ = true;
  // stat_word(rx_full_, false, overflow_, true): the stored word is stat_word of the flags as
  // they are (update_stat), so its receive bits are those of rx_full_ and overflow_.
  stat_.set((stat_.value() & kReceiveBits) | stat::SPITBE.mask() | stat::SPIBUSY.mask());
  // Not pending (it is only while a frame shifts), and its end lies ahead.
  board_.scheduler().schedule_ahead(frame_end_, end);
}

void Spi1::write_buf(Register&, Op, std::uint32_t value) {
  // A word for the transmit buffer.
  if (!takes_words_) [[unlikely]] {
    if (!on()) return;  // the channel ignores its buffer while off
    refuse_unmodelled_mode();
  }
  if (tx_full_) {
    ++writes_lost_;  // the transmit buffer holds one word; this one is lost
    return;
  }
  tx_ = value;
  if (!shifting_) {
    start_frame();  // the word goes from the transmit buffer to the wire at once
    return;
  }
  tx_full_ = true;
  update_stat();
}

void Spi1::refuse_unmodelled_mode() const {
  if (!con_.test(con::MSTEN)) {
    throw BoardError("SPI1BUF written in slave mode (SPI1CON.MSTEN clear), which the board does not model");
  }
  if (con_.test(con::FRMEN) || con_.test(con::ENHBUF)) {
    throw BoardError(std::string("SPI1BUF written with ") +
                     (con_.test(con::FRMEN) ? "framed mode (FRMEN)" : "the enhanced buffers (ENHBUF)") +
                     " on, which the board does not model");
  }
  if (con_.test(con::MCLKSEL)) {
    throw BoardError("SPI1BUF written with the reference clock as bit clock source (SPI1CON.MCLKSEL), which the board does not model");
  }
  throw BoardError("SPI1BUF written in audio mode (SPI1CON2.AUDEN), which the board does not model");
}

void Spi1::end_frame_in_full() { end_frame(); }

std::uint32_t Spi1::sampled_word() const {
  const Pin* sdi = pin_select_->input_pin(PpsInput::SDI1);
  return sdi != nullptr && sdi->level() ? frame_.mask() : 0u;
}

void Spi1::tell_listeners_and_go_on() {
  listeners_.call_all(done_);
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
  update_stat();
}

void Spi1::report(nlohmann::json& report) const {
  report["spi1"] = {
      {"on", on()},
      {"frames", frames_sent()},
      {"frames_8bit", frame_bits_[0]},
      {"frames_16bit", frame_bits_[1]},
      {"frames_32bit", frame_bits_[2]},
      {"frames_aborted", frames_aborted_},
      {"writes_lost", writes_lost_},
      {"bit_rate_hz", static_cast<double>(kSystemHz) / static_cast<double>(bit_cycles())},
  };
}

KESTREL_MCU_DEVICE(Spi1);

}  // namespace kestrel::board
