#include "board/parts/ili9341_spi.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace kestrel::board {
namespace {

Pin& pin_named(Board& board, const std::string& name) {
  Pin* pin = board.pins().find(name);
  if (pin == nullptr) throw BoardError("the panel is wired to pin " + name + ", which the chip does not have");
  return *pin;
}

}  // namespace

bool Ili9341Spi::Line::at(Cycles t) const {
  bool value = level;
  for (const Change& c : changes) {
    if (c.at > t) break;
    value = c.level;
  }
  return value;
}

bool Ili9341Spi::Line::changed_between(Cycles after, Cycles upto, bool to) const {
  return std::any_of(changes.begin(), changes.end(),
                     [&](const Change& c) { return c.at > after && c.at <= upto && c.level == to; });
}

void Ili9341Spi::Line::forget_before(Cycles t) {
  if (changes.empty()) return;  // the line did not move: nothing to forget
  level = at(t);
  std::erase_if(changes, [t](const Change& c) { return c.at <= t; });
}

Ili9341Spi::Ili9341Spi(Board& board, Ili9341& core, Wiring wiring)
    : board_(board),
      core_(core),
      sda_pin_(pin_named(board, wiring.sda)),
      sdo1_(board.peripheral_output("SDO1")),
      spi_(board.device<Spi1>()) {
  Pin& csx = pin_named(board, wiring.csx);
  Pin& dcx = pin_named(board, wiring.dcx);
  Pin& resx = pin_named(board, wiring.resx);

  csx_.level = csx.level();
  dcx_.level = dcx.level();
  // Each change of CSX and D/CX reaches the front end with one plain call (csx_changed, dcx_changed).
  csx.on_change<&Ili9341Spi::csx_changed>(*this);
  dcx.on_change<&Ili9341Spi::dcx_changed>(*this);
  note_lines();
  core_.set_reset_line(resx.level());
  resx.on_change([this](bool level) { core_.set_reset_line(level); });
  spi_.on_frame<&Ili9341Spi::on_frame>(*this);

  core_.add_report_section("spi", [this](nlohmann::json& section) {
    section["bytes"] = bytes_;
    section["bytes_cut_by_chip_select"] = bytes_cut_;
    section["frames_unreadable_clock_mode"] = frames_bad_mode_;
    section["frames_without_sdo1_routed"] = frames_unrouted_;
  });
}

// A change of CSX or D/CX (inline in the pin's call of it). While no frame is on the wire it
// only sets the level the next frame starts from (and chip select going high ends any byte
// begun); during a frame it is recorded, so that the frame's bits see the levels of their own
// sampling edges.
inline void Ili9341Spi::csx_changed(bool level) {
  if (spi_.busy()) [[unlikely]] return record_change(csx_, level);
  csx_.level = level;
  if (level) {
    if (bit_count_ > 0) ++bytes_cut_;
    bit_count_ = 0;
    lines_ = Lines::Other;  // not selected: what note_lines gives
    return;
  }
  note_lines();
}

inline void Ili9341Spi::dcx_changed(bool level) {
  if (spi_.busy()) [[unlikely]] return record_change(dcx_, level);
  dcx_.level = level;
  // The rest of what note_lines reads is as it was: a frame that could be a pixel's or a
  // command's is now the one D/CX gives.
  if (lines_ != Lines::Other) lines_ = level ? Lines::Pixel : Lines::Command;
}

void Ili9341Spi::record_change(Line& line, bool level) {
  line.changes.push_back(Change{board_.now(), level});
  note_lines();
}

Ili9341& Ili9341Spi::attach(Board& board, Wiring wiring) {
  Ili9341& core = board.add_part<Ili9341>(board.scheduler());
  board.add_part<Ili9341Spi>(board, core, std::move(wiring));
  return core;
}

// Inline in the calls SPI1 makes at a frame's end (its frame end event's own, end_frame_to,
// while the front end is SPI1's only listener; the listener list's otherwise): a pixel (a 16-bit
// data word on a byte boundary, chip select low and both lines steady through the frame, SDO1 on
// the panel's data line) goes to the core with nothing that calls out but the core; every other
// frame takes the whole way (take_frame).
[[gnu::always_inline]] inline void Ili9341Spi::on_frame(const SpiFrame& frame) {
  if (frame.bits == 16 && lines_ == Lines::Pixel && frame.sampled_on_rising_edge() && sda_pin_.routed() == &sdo1_ &&
      sdo1_.active()) [[likely]] {
    last_sample_ = frame.end();
    bytes_ += 2;
    core_.data16(static_cast<std::uint16_t>(frame.value));
    return;
  }
  take_frame(frame);
}

void Ili9341Spi::take_frame(const SpiFrame& frame) {
  if (frame.bits == 8 && lines_ == Lines::Command && frame.sampled_on_rising_edge() && sda_pin_.routed() == &sdo1_ &&
      sdo1_.active()) [[likely]] {
    // A command byte with the lines steady: what take_whole_frame does with it, and the lines
    // stay as they were (on a byte boundary, nothing recorded), so their note holds.
    last_sample_ = frame.end();
    ++bytes_;
    core_.command(static_cast<std::uint8_t>(frame.value));
    return;
  }
  take_whole_frame(frame);
  note_lines();
}

void Ili9341Spi::take_whole_frame(const SpiFrame& frame) {
  const Cycles end = frame.end();
  if (!frame.sampled_on_rising_edge()) {
    ++frames_bad_mode_;
    end_of_frame(end);
    return;
  }
  // SDA carries SDO1 only where pin select routes it to the panel's pin.
  const bool routed = sda_pin_.routed() == &sdo1_ && sdo1_.active();
  if (!routed) ++frames_unrouted_;
  if (!csx_.changes.empty() || !dcx_.changes.empty()) {
    take_bits_with_changes(frame, routed);
    end_of_frame(end);
    return;
  }
  // Control lines steady through the frame (the usual case): nothing to look up or forget.
  last_sample_ = end;
  if (csx_.level) return;  // not selected
  if (bit_count_ == 0 && routed && frame.bits == 16 && dcx_.level) {
    // A data word on a byte boundary (a pixel, mostly): the core takes it whole.
    bytes_ += 2;
    core_.data16(static_cast<std::uint16_t>(frame.value));
  } else if (bit_count_ == 0 && routed) {
    // On a byte boundary: whole bytes, first byte first.
    for (int shift = frame.bits - 8; shift >= 0; shift -= 8) {
      deliver(static_cast<std::uint8_t>(frame.value >> shift), dcx_.level);
    }
  } else {
    const bool idle_level = sda_pin_.level();
    for (int i = 0; i < frame.bits; ++i) take_bit(routed ? frame.bit(i) : idle_level, dcx_.level);
  }
}

void Ili9341Spi::take_bits_with_changes(const SpiFrame& frame, bool routed) {
  const bool idle_level = sda_pin_.level();
  for (int i = 0; i < frame.bits; ++i) {
    // The rising clock edge of bit i: half a bit after it begins.
    const Cycles t = frame.start + static_cast<Cycles>(i) * frame.bit_cycles + frame.bit_cycles / 2;
    if (csx_.changed_between(last_sample_, t, true)) {
      if (bit_count_ > 0) ++bytes_cut_;
      bit_count_ = 0;
    }
    last_sample_ = t;
    if (csx_.at(t)) continue;  // not selected: the bit is not taken
    take_bit(routed ? frame.bit(i) : idle_level, dcx_.at(t));
  }
}

void Ili9341Spi::end_of_frame(Cycles end) {
  // Chip select going high after the last bit's edge still ends a byte begun.
  if (csx_.changed_between(last_sample_, end, true)) {
    if (bit_count_ > 0) ++bytes_cut_;
    bit_count_ = 0;
  }
  last_sample_ = end;
  csx_.forget_before(end);
  dcx_.forget_before(end);
}

void Ili9341Spi::take_bit(bool bit, bool dc) {
  shift_ = static_cast<std::uint8_t>((shift_ << 1) | (bit ? 1 : 0));
  if (++bit_count_ == 8) {
    bit_count_ = 0;
    deliver(shift_, dc);
  }
}

void Ili9341Spi::deliver(std::uint8_t byte, bool dc) {
  ++bytes_;
  if (dc) {
    core_.data(byte);
  } else {
    core_.command(byte);
  }
}

}  // namespace kestrel::board
