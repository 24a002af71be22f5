// ventaro on its board in this process: the fan, the SPI panel and the serial adapter wired as
// in board/boards/ventaro*.cpp, the image's globals back at their reset values, bytes typed at
// given times, and pictures of the panel taken at given times while the image runs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/parts/fan.h"
#include "board/parts/ili9341.h"
#include "board/parts/ili9341_spi.h"
#include "board/parts/serial_adapter.h"
#include "fan_main.h"
#include "pt_serial.h"

int kestrel_image_main();

namespace ventaro_test {

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::Event;

constexpr Cycles kMs = 40'000;
constexpr std::uint16_t kYellow = 0xFFE0;
constexpr std::uint16_t kWhite = 0xFFFF;
constexpr std::uint16_t kBlack = 0x0000;

// The image's globals as the chip has them after a reset (the process keeps them between tests).
inline void reset_image_globals() {
  time1 = time2 = period = prev_period = 0;
  freq = 0.0f;
  freq_update = 1;
  freq_sp = 1000.0f;
  kp = 1.0f;
  ki = 0.5f;
  kd = 1.5f;
  freq_sp_update = kp_update = ki_update = kd_update = 1;
  std::memset(buffer, 0, sizeof buffer);
  std::memset(command, 0, sizeof command);
  std::memset(PT_term_buffer, 0, sizeof(char) * PT_SERIAL_BUFFER_SIZE);
  pt_control = pt_lcd = pt_uart = pt_input = {};
}

class VentaroBoard : public ::testing::Test {
 protected:
  VentaroBoard()
      : board(kestrel::board::ImageProperties{"ventaro"}),
        fan(board.add_part<kestrel::board::Fan>(board, board.pins().b(7), board.pins().b(13))),
        panel(kestrel::board::Ili9341Spi::attach(board)),
        adapter(board.add_part<kestrel::board::SerialAdapter>(board, board.pins().b(8),
                                                              board.pins().b(10))) {
    reset_image_globals();
  }

  // Something to do at cycle `at` while the image runs.
  void at(Cycles when, std::function<void()> action) {
    auto event = std::make_unique<Event>(std::move(action));
    board.scheduler().schedule(*event, when);
    events_.push_back(std::move(event));
  }
  void type_at(Cycles when, std::string bytes) {
    at(when, [this, bytes] { adapter.send(bytes); });
  }

  // Runs `entry` from reset until cycle `limit`.
  void run(const std::function<void()>& entry, Cycles limit) { board.run(entry, limit); }

  kestrel::board::PanelPicture picture() const {
    return panel.picture(kestrel::board::PanelView::Mounted);
  }
  // Whether every pixel of the box has `color`.
  static bool box_is(const kestrel::board::PanelPicture& p, int x, int y, int w, int h,
                     std::uint16_t color) {
    for (int j = y; j < y + h; ++j) {
      for (int i = x; i < x + w; ++i) {
        if (p.at(i, j) != color) return false;
      }
    }
    return true;
  }

  Board board;
  kestrel::board::Fan& fan;
  kestrel::board::Ili9341& panel;
  kestrel::board::SerialAdapter& adapter;

 private:
  std::vector<std::unique_ptr<Event>> events_;
};

}  // namespace ventaro_test
