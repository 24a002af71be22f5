// SPI1 as a master with the standard (one-word) buffers: SPI1CON, SPI1STAT, SPI1BUF, SPI1BRG,
// SPI1CON2.
//
// A word written to SPI1BUF goes to the transmit buffer and from there, as soon as the shift
// register is free, onto the wire as one frame of 8, 16 or 32 bits (MODE16 / MODE32 when the
// frame starts), most significant bit first, at PBCLK / (2 x (SPI1BRG + 1)) bits per second.
// SPITBE is clear while a word waits in the transmit buffer; SPIBUSY is set while a frame is
// on the wire, so a busy wait on either lasts the wire time. At a frame's end the received word
// (0 with SDI disabled, otherwise the SDI1 pin's level in every bit) goes to the receive buffer
// and the frame is handed to the listeners: parts on the bus (a panel) see the whole frame with
// its timing and clock mode and decide for themselves what reached them.
//
// SDO1 is a peripheral output: it reaches a pin only where pin select routes it (RPB11R = 3).
// The pin shows SDO1's level between frames (the last bit sent), not each bit; SCK1 is not
// driven on its pin. Slave mode, framed mode, the enhanced buffers and audio mode are not
// modelled: a transfer started in any of them stops the run with a message saying so. The
// channel's interrupts are not modelled (the system uses none). The firmware sleeps only between
// transfers; entering sleep while a frame is on the wire stops the run with a message, as
// stopping it with the peripheral clock is not modelled.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "board/core/board.h"
#include "board/core/call_list.h"

namespace kestrel::board {

class Oscillator;
class PinSelect;

// One frame as it left SPI1. (The flags lie before the cycles, so that a copy of the frame is two
// whole 16-byte moves, which a later read of any field takes from without waiting.)
struct SpiFrame {
  std::uint32_t value = 0;   // the bits sent, right-aligned, the first bit sent most significant
  int bits = 8;              // 8, 16 or 32
  bool clock_idle_high = false;       // CKP
  bool data_on_active_to_idle = false;  // CKE: output changes on the active-to-idle edge
  Cycles start = 0;          // cycle at which the first bit's clock period began
  Cycles bit_cycles = 2;     // system cycles per bit

  Cycles end() const { return start + static_cast<Cycles>(bits) * bit_cycles; }
  // The frame's bits as a mask, right-aligned.
  std::uint32_t mask() const { return bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }
  // The bit sent in position i (0 = first).
  bool bit(int i) const { return ((value >> (bits - 1 - i)) & 1u) != 0; }
  // Whether a receiver that samples on the rising clock edge sees stable data: SPI modes 0
  // (CKP = 0, CKE = 1) and 3 (CKP = 1, CKE = 0).
  bool sampled_on_rising_edge() const { return clock_idle_high != data_on_active_to_idle; }
};

class Spi1 : public Device {
 public:
  explicit Spi1(Board& board);

  std::string_view name() const override { return "SPI1"; }
  void connect() override;
  // SPI1BUF as a read would give it, without emptying the receive buffer.
  std::uint32_t peek(const Register&) const override { return rx_; }
  void report(nlohmann::json& report) const override;

  // Called at the end of every frame, at the cycle its last bit ends, in the order added. The
  // frame given is SPI1's copy of it as it ended, which stays so until the next frame ends.
  void on_frame(std::function<void(const SpiFrame&)> listener);
  // The same for a part's member function (a panel's front end), called directly. While it is
  // the only listener, the frame's end event calls SPI1's end with the part's call inlined
  // (end_frame_to), so the frame reaches the part with no call between; the part is then given
  // SPI1's record of the frame itself, which stays so until the next frame starts (a part's
  // listener writes no SPI1BUF).
  template <auto Member, class T>
  void on_frame(T& part) {
    listeners_.template add<Member>(part);
    if (listeners_.size() == 1) {
      sole_part_ = &part;
      frame_end_.calls(*this, Event::Calls<&Spi1::end_frame_to<T, Member>>{});
    } else {
      frame_end_.calls(*this, Event::Calls<&Spi1::end_frame>{});
    }
  }

  bool on() const { return con_.test(reg::SPI1CON::ON); }
  bool busy() const { return shifting_; }
  // System cycles per bit at the current SPI1BRG and peripheral clock.
  Cycles bit_cycles() const { return shape_.bit_cycles; }
  std::uint64_t frames_sent() const { return frame_bits_[0] + frame_bits_[1] + frame_bits_[2]; }

 private:
  // SPI1STAT is kept in its register's stored word, so that a read (a busy wait's poll) is
  // served from storage: every change of the flags below stores it again.
  void update_stat() { stat_.set(stat_word(rx_full_, tx_full_, overflow_, shifting_)); }
  // SPI1STAT for those flags: each is one bit of the word. (A frame's start and end give it the
  // flags they know as constants.)
  static constexpr std::uint32_t stat_word(bool rx_full, bool tx_full, bool overflow, bool shifting) {
    namespace stat = reg::SPI1STAT;
    return (rx_full ? stat::SPIRBF.mask() : stat::SPIRBE.mask()) |
           (tx_full ? stat::SPITBF.mask() : stat::SPITBE.mask()) | (overflow ? stat::SPIROV.mask() : 0u) |
           (shifting || tx_full ? stat::SPIBUSY.mask() : 0u);
  }
  void write_stat(Register& r, Op op, std::uint32_t value);
  std::uint32_t read_buf(Register& r);
  void write_buf(Register& r, Op op, std::uint32_t value);
  void write_con(Register& r, Op op, std::uint32_t value);
  void write_con2(Register& r, Op op, std::uint32_t value);
  void write_brg(Register& r, Op op, std::uint32_t value);
  // The bit time from SPI1BRG and PBDIV, kept at each change of either (they change nowhere else).
  void note_bit_cycles();
  // Decodes what a frame started now takes from SPI1CON and SPI1CON2 (after each write of either).
  void decode_control();
  // The part of it that SPI1CON's MODE16 and MODE32 give: the width and its mask.
  void decode_width(std::uint32_t control);
  // shape_cycles_ from shape_'s width and bit time, after a change of either.
  void note_shape_cycles() { shape_cycles_ = static_cast<Cycles>(shape_.bits) * shape_.bit_cycles; }

  [[noreturn]] void refuse_unmodelled_mode() const;
  void start_frame();
  // A frame's end: its steps before the listeners (finish_frame), then the listeners. The
  // event calls end_frame_to while one part's member function is the only listener, end_frame
  // otherwise; both make the same steps.
  void finish_frame();
  void end_frame();
  [[gnu::noinline]] void end_frame_in_full();  // end_frame, out of line
  template <class T, auto Member>
  void end_frame_to();
  // The received word of a frame whose SDI1 is sampled: the SDI1 pin's level in every bit.
  [[gnu::noinline]] std::uint32_t sampled_word() const;
  // The end of end_frame where more than one listener is called or a word waits to be sent.
  [[gnu::noinline]] void tell_listeners_and_go_on();
  void turn_off();
  // SDO1 as drives_sdo_ and sdo_level_ give it; every change of either is followed by this
  // call, so SDO1 shows them between the calls (finish_frame relies on it).
  void drive_sdo() { sdo_.drive(drives_sdo_, sdo_level_); }

  Board& board_;
  PeripheralOutput& sdo_;
  const Oscillator* oscillator_ = nullptr;
  const PinSelect* pin_select_ = nullptr;
  Register& con_;
  Register& con2_;
  Register& brg_;
  Register& stat_;
  bool overflow_ = false;     // SPIROV
  bool rx_full_ = false;      // SPIRBF
  std::uint32_t rx_ = 0;
  bool tx_full_ = false;      // a word waits in the transmit buffer (SPITBE clear)
  std::uint32_t tx_ = 0;
  bool shifting_ = false;     // SPIBUSY
  SpiFrame frame_;
  SpiFrame done_;  // the frame the listeners are given at its end
  // A frame started now as SPI1CON, SPI1CON2, SPI1BRG and PBDIV give it (`shape_`: its width,
  // clock polarity and edge, and bit time from note_bit_cycles; a frame's start copies it whole),
  // the mask of its bits, its length in cycles, and whether SPI1BUF starts frames at all (on,
  // master, none of the modes the board does not model).
  SpiFrame shape_;
  std::uint32_t shape_mask_ = 0xFFu;
  Cycles shape_cycles_ = 16;  // shape_'s length, bits x bit time (shape_.end() - shape_.start)
  bool takes_words_ = false;
  bool drives_sdo_ = false;   // on, DISSDO clear
  bool samples_sdi_ = false;  // DISSDI clear
  bool sdo_level_ = false;
  Event frame_end_;
  CallList<const SpiFrame&> listeners_;
  void* sole_part_ = nullptr;  // the part of on_frame<Member>(part) while it is the only listener

  std::uint64_t frames_aborted_ = 0;     // cut short by turning the channel off
  std::uint64_t writes_lost_ = 0;        // written while the transmit buffer was full
  // Frames ended of 8, 16, 32 bits (index: the width / 16); together the frames sent.
  std::uint64_t frame_bits_[3] = {0, 0, 0};
};

// Inline in the frame's end event, end_frame and end_frame_to. In every system's firmware
// SPI1CON.DISSDI is set and the receive buffer full at a frame's end (a driver that only sends).
[[gnu::always_inline]] inline void Spi1::finish_frame() {
  shifting_ = false;
  ++frame_bits_[static_cast<unsigned>(frame_.bits) >> 4];
  // SPI1STAT with the receive buffer full, SPIBUSY as a waiting word keeps it.
  if (rx_full_) [[likely]] {
    overflow_ = true;  // the previous word was not read: this one is lost (a driver that only sends)
    stat_.set(stat_word(true, tx_full_, true, false));
  } else {
    rx_ = samples_sdi_ ? sampled_word() : 0;
    rx_full_ = true;
    stat_.set(stat_word(true, tx_full_, overflow_, false));
  }
  // SDO1 idles at the frame's last bit. SDO1 shows drives_sdo_ and sdo_level_ already
  // (drive_sdo), so it changes only with the level.
  const bool last_bit = (frame_.value & 1u) != 0;
  if (last_bit != sdo_level_) [[unlikely]] {
    sdo_level_ = last_bit;
    drive_sdo();
  }
}

// The listeners are given the frame as it ended: a frame that one of them starts (by writing
// SPI1BUF) does not change `done_`. With one listener and no word waiting, its call is the
// last step: a word it writes starts its frame in SPI1BUF's write, so nothing is left to start.
[[gnu::always_inline]] inline void Spi1::end_frame() {
  finish_frame();
  done_ = frame_;
  if (listeners_.size() == 1 && !tx_full_) [[likely]] {
    listeners_.call_first(done_);
    return;
  }
  tell_listeners_and_go_on();
}

// end_frame with one listener, part T's member function Member. Where no word waits, the receive
// buffer is full (a driver that only sends) and SDO1 keeps its level, its steps are those below,
// with SPI1STAT's word known; the part is given frame_ itself, which only a frame's start changes
// (the part starts none). Every other frame's end makes end_frame's steps.
template <class T, auto Member>
[[gnu::always_inline]] inline void Spi1::end_frame_to() {
  if (rx_full_ && !tx_full_ && ((frame_.value & 1u) != 0) == sdo_level_) [[likely]] {
    shifting_ = false;
    ++frame_bits_[static_cast<unsigned>(frame_.bits) >> 4];
    overflow_ = true;  // the previous word was not read: this one is lost
    stat_.set(stat_word(true, false, true, false));
    (static_cast<T*>(sole_part_)->*Member)(frame_);
    return;
  }
  end_frame_in_full();
}

}  // namespace kestrel::board
