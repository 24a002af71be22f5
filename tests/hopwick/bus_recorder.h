// A recorder on hopwick's 8-bit panel bus, independent of the panel model: it watches the pins
// (WR, RD, CD, CS, RST and the data lines) and the writes of LATB, and keeps what a logic
// analyser on the bus would show. Reads are answered from a queue of bytes (0 when empty).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/core/bus.h"

namespace kestrel::test {

struct BusEvent {
  enum Kind : std::uint8_t { Command, Data, Read, CsLow, CsHigh, ResetLow, ResetHigh };
  Kind kind;
  std::uint8_t byte = 0;
  bool bare = false;  // a write strobe with no LATB write since the previous one
  board::Cycles at = 0;
};

class BusRecorder {
 public:
  explicit BusRecorder(board::Board& board) : board_(board) {
    auto& pins = board.pins();
    for (int bit : {0, 1, 2, 3, 4, 5, 7, 8}) data_.push_back(&pins.b(bit));
    cs_ = &pins.b(14);
    cd_ = &pins.b(11);
    // The panel module's pull-ups on its control lines.
    for (int bit : {9, 10, 11, 14}) pins.b(bit).drive_external(true);
    pins.a(2).drive_external(true);
    pins.b(10).on_change([this](bool level) {
      if (!level || !recording_) return;
      if (cs_->level()) {
        ++strobes_outside_cs_;
        return;
      }
      events_.push_back({cd_->level() ? BusEvent::Data : BusEvent::Command, byte_on_pins(),
                         !latb_written_, board_.now()});
      latb_written_ = false;
    });
    pins.b(9).on_change([this](bool level) {
      if (!recording_) return;
      if (level) {
        release();
        return;
      }
      std::uint8_t answer = 0;
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
      for (std::size_t i = 0; i < data_.size(); ++i) data_[i]->drive_external(((answer >> i) & 1u) != 0);
      events_.push_back({BusEvent::Read, answer, false, board_.now()});
    });
    cs_->on_change([this](bool level) {
      if (recording_) events_.push_back({level ? BusEvent::CsHigh : BusEvent::CsLow, 0, false, board_.now()});
    });
    pins.a(2).on_change([this](bool level) {
      if (recording_) {
        events_.push_back({level ? BusEvent::ResetHigh : BusEvent::ResetLow, 0, false, board_.now()});
      }
    });
    const std::uint32_t latb = board::Bus::address_of("LATB");
    board.set_access_observer([this, latb](std::uint32_t pa, bool write, std::uint32_t) {
      if (write && pa == latb) latb_written_ = true;
    });
  }
  ~BusRecorder() {
    board_.set_access_observer(nullptr);
    release();
  }

  void answer(std::vector<std::uint8_t> bytes) { answers_.insert(answers_.end(), bytes.begin(), bytes.end()); }
  void clear() { events_.clear(); }
  void pause() { recording_ = false; }
  void resume() { recording_ = true; }
  const std::vector<BusEvent>& events() const { return events_; }
  std::uint64_t strobes_outside_cs() const { return strobes_outside_cs_; }

  // The written bytes only, as "C2A" and "D00" words, for comparing sequences.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.kind != BusEvent::Command && e.kind != BusEvent::Data) continue;
      char text[8];
      std::snprintf(text, sizeof text, "%c%02X", e.kind == BusEvent::Command ? 'C' : 'D', e.byte);
      out.push_back(text);
    }
    return out;
  }

 private:
  std::uint8_t byte_on_pins() const {
    std::uint8_t b = 0;
    for (std::size_t i = 0; i < data_.size(); ++i) {
      if (data_[i]->level()) b = static_cast<std::uint8_t>(b | (1u << i));
    }
    return b;
  }
  void release() {
    for (board::Pin* pin : data_) pin->drive_external(std::nullopt);
  }

  board::Board& board_;
  std::vector<board::Pin*> data_;
  board::Pin* cs_;
  board::Pin* cd_;
  std::vector<BusEvent> events_;
  std::deque<std::uint8_t> answers_;
  bool latb_written_ = false;
  bool recording_ = true;
  std::uint64_t strobes_outside_cs_ = 0;
};

// "C2A", "D00", ... from a list of (command?, byte) written as a compact string: each word is a
// command "C" or data "D" followed by two hex digits, separated by blanks.
inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace kestrel::test
