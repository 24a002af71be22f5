// A board with the SPI panel attached, and recorders of what the driver does on it:
//   - BusRecorder: the driver's register traffic as tokens ("DC0", "CS1", "M8", "8:2A",
//     "16:00EF"), each with its cycle;
//   - ByteRecorder: the bytes the controller took, grouped into commands with their data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board/core/board.h"
#include "board/core/bus.h"
#include "board/mcu/spi.h"
#include "board/parts/ili9341.h"
#include "board/parts/ili9341_spi.h"
#include "platform.h"
#include "tft_gfx.h"
#include "tft_master.h"

namespace panel_test {

using kestrel::board::Board;
using kestrel::board::Bus;
using kestrel::board::Cycles;
using kestrel::board::Ili9341;
using kestrel::board::Ili9341Spi;
using kestrel::board::PanelPicture;
using kestrel::board::PanelView;

struct Token {
  std::string text;
  Cycles at;
};

class BusRecorder {
 public:
  explicit BusRecorder(Board& board) : board_(board) {
    board_.set_access_observer([this](std::uint32_t pa, bool write, std::uint32_t value) { observe(pa, write, value); });
  }
  ~BusRecorder() { board_.set_access_observer(nullptr); }
  BusRecorder(const BusRecorder&) = delete;
  BusRecorder& operator=(const BusRecorder&) = delete;

  void clear() { tokens_.clear(); }
  const std::vector<Token>& tokens() const { return tokens_; }
  std::string text() const {
    std::string out;
    for (const auto& t : tokens_) out += (out.empty() ? "" : " ") + t.text;
    return out;
  }

 private:
  void observe(std::uint32_t pa, bool write, std::uint32_t value) {
    if (!write) return;  // status polls
    static const std::uint32_t latbset = Bus::address_of("LATBSET");
    static const std::uint32_t latbclr = Bus::address_of("LATBCLR");
    static const std::uint32_t conset = Bus::address_of("SPI1CONSET");
    static const std::uint32_t conclr = Bus::address_of("SPI1CONCLR");
    static const std::uint32_t buf = Bus::address_of("SPI1BUF");
    const Cycles now = board_.now();
    if (pa == latbset || pa == latbclr) {
      const char level = pa == latbset ? '1' : '0';
      if (value & 1u) add(std::string("DC") + level, now);
      if (value & 2u) add(std::string("CS") + level, now);
      if (value & 4u) add(std::string("RST") + level, now);
      if (value & ~7u) add(Bus::describe(pa) + "=" + hex(value, 4), now);
    } else if (pa == conset && value == 0x400u) {
      mode16_ = true;
      add("M16", now);
    } else if (pa == conclr && value == 0x400u) {
      mode16_ = false;
      add("M8", now);
    } else if (pa == buf) {
      add(mode16_ ? "16:" + hex(value, 4) : "8:" + hex(value, 2), now);
    } else {
      add(Bus::describe(pa) + "=" + hex(value, 4), now);
    }
  }
  void add(std::string text, Cycles at) { tokens_.push_back(Token{std::move(text), at}); }
  static std::string hex(std::uint32_t v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, v);
    return text;
  }

  Board& board_;
  bool mode16_ = true;
  std::vector<Token> tokens_;
};

struct PanelCommand {
  std::uint8_t code;
  std::vector<std::uint8_t> data;
  bool operator==(const PanelCommand&) const = default;
};

class ByteRecorder {
 public:
  explicit ByteRecorder(Ili9341& panel) {
    panel.on_byte([this](bool data, std::uint8_t byte) {
      if (!on_) return;
      if (!data) {
        commands_.push_back(PanelCommand{byte, {}});
      } else if (!commands_.empty()) {
        commands_.back().data.push_back(byte);
      } else {
        ++stray_;
      }
    });
  }
  void clear() {
    commands_.clear();
    stray_ = 0;
  }
  void pause(bool paused) { on_ = !paused; }
  const std::vector<PanelCommand>& commands() const { return commands_; }
  int stray() const { return stray_; }

 private:
  bool on_ = true;
  std::vector<PanelCommand> commands_;
  int stray_ = 0;
};

// The window commands 2Ah and 2Bh of four bytes each: (x0, x1) and (y0, y1).
inline PanelCommand column_set(std::uint16_t x0, std::uint16_t x1) {
  return PanelCommand{0x2A, {static_cast<std::uint8_t>(x0 >> 8), static_cast<std::uint8_t>(x0),
                             static_cast<std::uint8_t>(x1 >> 8), static_cast<std::uint8_t>(x1)}};
}
inline PanelCommand page_set(std::uint16_t y0, std::uint16_t y1) {
  return PanelCommand{0x2B, {static_cast<std::uint8_t>(y0 >> 8), static_cast<std::uint8_t>(y0),
                             static_cast<std::uint8_t>(y1 >> 8), static_cast<std::uint8_t>(y1)}};
}
inline std::vector<std::uint8_t> pixels(std::size_t count, std::uint16_t color) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(color >> 8));
    bytes.push_back(static_cast<std::uint8_t>(color));
  }
  return bytes;
}

// A board with the panel on SPI1, the firmware's driver globals reset.
class PanelRig {
 public:
  PanelRig() : panel(Ili9341Spi::attach(board)) {
    _width = 0;
    _height = 0;
    cursor_x = cursor_y = textsize = textcolor = textbgcolor = wrap = 0;
    rotation = 0;
  }

  // The start-up every application does: init, begin, rotation, black screen.
  void start(std::uint8_t r = 3) {
    tft_init_hw();
    tft_begin();
    tft_setRotation(r);
    tft_fillScreen(0);
  }

  // The screen as the firmware draws on it in landscape (memory access control E8h).
  PanelPicture screen() const { return panel.picture(PanelView::Mounted); }

  // The pixels of the mounted screen that hold `color`.
  std::set<std::pair<int, int>> pixels_of(std::uint16_t color) const {
    const PanelPicture picture = screen();
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        if (picture.at(x, y) == color) out.insert({x, y});
      }
    }
    return out;
  }

  Board board;
  Ili9341& panel;
};

}  // namespace panel_test
