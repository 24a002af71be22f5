// The four-wire resistive touch panel over the display: two resistive plates, one on top of the
// other, that touch where they are pressed.
//
//   X plate: X+ on RA4 (right edge), X- on RA0 (left edge, AN0), resistance x_plate_ohms
//   Y plate: Y+ on RA1 (top edge, AN1), Y- on RA3 (bottom edge), resistance y_plate_ohms
//
// A press joins the two plates at one point through a contact resistance that falls as the
// press grows: contact_ohms / strength, where the strength rises linearly from nothing to the
// press's pressure over press_rise and stays there until the press ends (pressure 1 is a firm
// fingertip). Every reading follows from the circuit as the chip has set it up: a pin the chip
// drives is an ideal source of 0 V or 3.3 V, every other pin of the panel is a high-impedance
// input, and the voltage on each input is solved from the resistor network. An input that no
// driven pin reaches through the network (an untouched panel's sense line) floats: the panel
// gives it no voltage, and the ADC reads whatever its sample capacitor held.
//
// Placement on the glass: the plate edges are given in screen pixels of the landscape panel
// (rotation 1, 320 x 240). The defaults put a touch at screen (x, y) where the firmware's
// calibration maps it back to (x, y): getXPixel gives x = (c - 163) x 72 / 128 for the count c
// on Y+ while X is driven, so the X plate spans 1024 x 72 / 128 = 576 pixels with its X- edge
// at -163 x 72 / 128 = -91.6875; getYPixel gives y = (858 - c) x 43 / 128 for the count c on
// X- while Y is driven, so the Y plate spans 1024 x 43 / 128 = 344 pixels with its Y- edge at
// 858 x 43 / 128 = 288.234375. The glass is thus larger than the screen; a touch anywhere on it
// is allowed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "board/core/board.h"

namespace kestrel::board {

struct TouchPanelParams {
  double x_plate_ohms = 266.0;
  double y_plate_ohms = 420.0;
  double contact_ohms = 400.0;
  Cycles press_rise = kSystemHz / 250;  // 4 ms
  double x_minus_edge_px = -91.6875;
  double x_plus_edge_px = -91.6875 + 576.0;
  double y_minus_edge_px = 288.234375;
  double y_plus_edge_px = 288.234375 - 344.0;
};

class TouchPanel : public Part {
 public:
  struct Press {
    double x, y;        // screen pixels
    Cycles start, end;  // cycles
    double pressure;
  };
  // The contact at one moment: where, and through what resistance.
  struct Contact {
    double x_fraction;  // along the X plate from X- (0) to X+ (1)
    double y_fraction;  // along the Y plate from Y- (0) to Y+ (1)
    double ohms;
  };

  TouchPanel(Board& board, TouchPanelParams params = {});
  ~TouchPanel() override;
  TouchPanel(const TouchPanel&) = delete;
  TouchPanel& operator=(const TouchPanel&) = delete;

  std::string_view name() const override { return "touch_panel"; }
  const TouchPanelParams& params() const { return params_; }

  // Whether a screen position lies on the glass.
  bool on_glass(double x, double y) const;
  // Glass extent in screen pixels: left, top, right, bottom.
  double left() const;
  double right() const;
  double top() const;
  double bottom() const;

  // Schedules a press from `start` for `duration` cycles. Throws std::invalid_argument when the
  // position is off the glass, the pressure is not a positive number, or the press would overlap
  // another (one finger at a time).
  void press(double x, double y, Cycles start, Cycles duration, double pressure);
  // Ends the press in progress at `at` early (a finger lifted before its planned end); nothing
  // when no press is in progress then.
  void lift(Cycles at);
  const std::vector<Press>& presses() const { return presses_; }

  std::optional<Contact> contact_at(Cycles at) const;
  // The voltage the panel puts on one of its pins now; nullopt when that pin floats.
  std::optional<double> pin_voltage(const Pin& pin) const;

  // The report's touch_panel section: the number of presses and the first kPressesReported.
  static constexpr std::size_t kPressesReported = 200;
  void report(nlohmann::json& report) const override;

 private:
  // Voltages of X+, X-, Y+, Y- for the lines' drive (2 bits a line: 0 not driven, 1 low,
  // 3 high) and the contact (none while untouched).
  std::array<std::optional<double>, 4> solve_lines(unsigned drive,
                                                   const std::optional<Contact>& contact) const;

  // A circuit solved: the drive, the contact's bits (zero while untouched), the line voltages.
  struct Circuit {
    bool used = false;
    unsigned drive = 0;
    bool touched = false;
    std::array<std::uint64_t, 3> contact{};
    std::array<std::optional<double>, 4> volts{};
  };

  Board& board_;
  TouchPanelParams params_;
  Pin* pins_[4];  // X+, X-, Y+, Y-
  std::vector<Press> presses_;
  std::uint64_t revision_ = 0;  // counts changes of presses_
  // The cycles [from, until) around `at` over which contact_at gives the same contact.
  void steady_span(Cycles at, Cycles& from, Cycles& until) const;
  // The contact over the span of cycles around the one last asked for, with presses_ at the
  // revision then.
  mutable bool contact_known_ = false;
  mutable Cycles contact_from_ = 0;   // the contact holds from this cycle
  mutable Cycles contact_until_ = 0;  // to before this one
  mutable std::uint64_t contact_revision_ = 0;
  mutable std::optional<Contact> contact_;
  // The circuits solved last; the oldest gives way to a new one.
  mutable std::array<Circuit, 16> circuits_{};
  mutable std::size_t next_circuit_ = 0;
};

}  // namespace kestrel::board
