#include "board/parts/touch_panel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrel::board {
namespace {

// Nodes of the network: the four panel lines and the contact point on each plate.
enum Node { kXPlus, kXMinus, kYPlus, kYMinus, kContactX, kContactY, kNodes };

// A plate section of no length still conducts; a tiny resistance keeps the solve regular.
constexpr double kMinOhms = 1e-6;

struct Resistor {
  int a, b;
  double ohms;
};
// The four plate sections and, while pressed, the contact.
constexpr std::size_t kMostResistors = 5;
using Network = std::array<Resistor, kMostResistors>;
using NodeVolts = std::array<std::optional<double>, kNodes>;

// Node voltages for the fixed nodes given; nullopt for nodes no fixed node reaches. Fixed-size
// arrays throughout: the solve runs at every new circuit and allocates nothing.
NodeVolts solve(const Network& resistors, std::size_t count, const NodeVolts& fixed) {
  // Which nodes a fixed node reaches through the network.
  std::array<bool, kNodes> reached{};
  std::array<int, kNodes> todo{};  // each node is put on it once at most
  std::size_t todo_size = 0;
  for (int n = 0; n < kNodes; ++n) {
    if (fixed[static_cast<std::size_t>(n)]) {
      reached[static_cast<std::size_t>(n)] = true;
      todo[todo_size++] = n;
    }
  }
  while (todo_size > 0) {
    const int n = todo[--todo_size];
    for (std::size_t i = 0; i < count; ++i) {
      const Resistor& r = resistors[i];
      const int other = r.a == n ? r.b : r.b == n ? r.a : -1;
      if (other >= 0 && !reached[static_cast<std::size_t>(other)]) {
        reached[static_cast<std::size_t>(other)] = true;
        todo[todo_size++] = other;
      }
    }
  }

  // Kirchhoff's current law at every reached free node: sum of G (Vn - Vm) = 0.
  std::array<int, kNodes> index{};
  std::array<int, kNodes> unknowns{};
  std::size_t size = 0;
  for (int n = 0; n < kNodes; ++n) {
    index[static_cast<std::size_t>(n)] = -1;
    if (reached[static_cast<std::size_t>(n)] && !fixed[static_cast<std::size_t>(n)]) {
      index[static_cast<std::size_t>(n)] = static_cast<int>(size);
      unknowns[size++] = n;
    }
  }
  std::array<std::array<double, kNodes + 1>, kNodes> m{};  // rows of `size` + 1 columns used
  for (std::size_t i = 0; i < count; ++i) {
    const Resistor& r = resistors[i];
    const double g = 1.0 / std::max(r.ohms, kMinOhms);
    for (const auto& [self, other] : {std::pair{r.a, r.b}, std::pair{r.b, r.a}}) {
      const int row = index[static_cast<std::size_t>(self)];
      if (row < 0) continue;
      m[static_cast<std::size_t>(row)][static_cast<std::size_t>(row)] += g;
      const int col = index[static_cast<std::size_t>(other)];
      if (col >= 0) {
        m[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] -= g;
      } else if (auto v = fixed[static_cast<std::size_t>(other)]) {
        m[static_cast<std::size_t>(row)][size] += g * *v;
      }
    }
  }
  // Gaussian elimination with partial pivoting (at most four unknowns).
  for (std::size_t c = 0; c < size; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < size; ++r) {
      if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
    }
    std::swap(m[c], m[pivot]);
    for (std::size_t r = 0; r < size; ++r) {
      if (r == c || m[r][c] == 0.0) continue;
      const double k = m[r][c] / m[c][c];
      for (std::size_t k2 = c; k2 <= size; ++k2) m[r][k2] -= k * m[c][k2];
    }
  }

  NodeVolts volts = fixed;
  for (std::size_t i = 0; i < size; ++i) {
    volts[static_cast<std::size_t>(unknowns[i])] = m[i][size] / m[i][i];
  }
  return volts;
}

// The bits of a contact, so that two contacts compare equal exactly when they solve alike.
std::array<std::uint64_t, 3> contact_bits(const TouchPanel::Contact& c) {
  return {std::bit_cast<std::uint64_t>(c.x_fraction), std::bit_cast<std::uint64_t>(c.y_fraction),
          std::bit_cast<std::uint64_t>(c.ohms)};
}

}  // namespace

TouchPanel::TouchPanel(Board& board, TouchPanelParams params)
    : board_(board),
      params_(params),
      pins_{&board.pins().a(4), &board.pins().a(0), &board.pins().a(1), &board.pins().a(3)} {
  for (Pin* pin : pins_) {
    pin->set_voltage_source([this, pin] { return pin_voltage(*pin); });
  }
}

TouchPanel::~TouchPanel() {
  for (Pin* pin : pins_) pin->set_voltage_source(nullptr);
}

double TouchPanel::left() const { return std::min(params_.x_minus_edge_px, params_.x_plus_edge_px); }
double TouchPanel::right() const { return std::max(params_.x_minus_edge_px, params_.x_plus_edge_px); }
double TouchPanel::top() const { return std::min(params_.y_minus_edge_px, params_.y_plus_edge_px); }
double TouchPanel::bottom() const { return std::max(params_.y_minus_edge_px, params_.y_plus_edge_px); }

bool TouchPanel::on_glass(double x, double y) const {
  return x >= left() && x <= right() && y >= top() && y <= bottom();
}

void TouchPanel::press(double x, double y, Cycles start, Cycles duration, double pressure) {
  if (!std::isfinite(x) || !std::isfinite(y) || !on_glass(x, y)) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "touch at (%g, %g) is off the touch panel, which covers x %g to %g and y %g to %g",
                  x, y, left(), right(), top(), bottom());
    throw std::invalid_argument(text);
  }
  if (!std::isfinite(pressure) || pressure <= 0.0) {
    throw std::invalid_argument("touch pressure must be a number above 0");
  }
  const Cycles end = start + duration;
  for (const Press& other : presses_) {
    if (start < other.end && other.start < end) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "touch overlaps the touch at (%g, %g), which lasts until %.6f s; the panel "
                    "takes one press at a time",
                    other.x, other.y, static_cast<double>(other.end) / kSystemHz);
      throw std::invalid_argument(text);
    }
  }
  presses_.push_back(Press{x, y, start, end, pressure});
  ++revision_;
}

void TouchPanel::lift(Cycles at) {
  for (Press& p : presses_) {
    if (p.start <= at && at < p.end) {
      p.end = at;
      ++revision_;
    }
  }
}

std::optional<TouchPanel::Contact> TouchPanel::contact_at(Cycles at) const {
  // Presses are few and do not overlap; the latest ones are the likely ones.
  for (auto it = presses_.rbegin(); it != presses_.rend(); ++it) {
    if (at < it->start || at >= it->end) continue;
    const Cycles since = at - it->start;
    double strength = it->pressure;
    if (params_.press_rise > 0 && since < params_.press_rise) {
      strength *= static_cast<double>(since) / static_cast<double>(params_.press_rise);
    }
    if (strength <= 0.0) return std::nullopt;
    const double xf = (it->x - params_.x_minus_edge_px) / (params_.x_plus_edge_px - params_.x_minus_edge_px);
    const double yf = (it->y - params_.y_minus_edge_px) / (params_.y_plus_edge_px - params_.y_minus_edge_px);
    return Contact{std::clamp(xf, 0.0, 1.0), std::clamp(yf, 0.0, 1.0), params_.contact_ohms / strength};
  }
  return std::nullopt;
}

void TouchPanel::steady_span(Cycles at, Cycles& from, Cycles& until) const {
  from = 0;
  until = ~Cycles{0};
  for (const Press& p : presses_) {
    if (p.start <= at && at < p.end) {
      // Growing, the contact changes every cycle; grown, it holds until the press ends.
      const Cycles grown = p.start + params_.press_rise;
      if (params_.press_rise > 0 && at < grown) {
        from = at;
        until = at + 1;
      } else {
        from = params_.press_rise > 0 ? grown : p.start;
        until = p.end;
      }
      return;
    }
    // Untouched: from the end of the press before to the start of the one after.
    if (p.end <= at) from = std::max(from, p.end);
    if (p.start > at) until = std::min(until, p.start);
  }
}

std::optional<double> TouchPanel::pin_voltage(const Pin& pin) const {
  // The four lines are asked one after the other for the same circuit, and the firmware sets up
  // the same few circuits again and again: each is solved once. A circuit is the lines' drive
  // and the contact; the solve depends on nothing else, so a kept solution is the one a new
  // solve would give, bit for bit.
  unsigned drive = 0;
  for (int n = 0; n < 4; ++n) {
    const Pin& p = *pins_[n];
    if (p.driven_by_chip()) drive |= (p.level() ? 3u : 1u) << (2 * n);
  }
  const Cycles now = board_.now();
  const bool contact_holds = contact_known_ && contact_from_ <= now && now < contact_until_ &&
                             contact_revision_ == revision_;
  if (!contact_holds) {
    contact_ = contact_at(now);
    contact_known_ = true;
    contact_revision_ = revision_;
    steady_span(now, contact_from_, contact_until_);
  }
  const bool touched = contact_.has_value();
  const std::array<std::uint64_t, 3> bits =
      touched ? contact_bits(*contact_) : std::array<std::uint64_t, 3>{};
  const Circuit* circuit = nullptr;
  for (const Circuit& c : circuits_) {
    if (c.used && c.drive == drive && c.touched == touched && c.contact == bits) {
      circuit = &c;
      break;
    }
  }
  if (circuit == nullptr) {
    Circuit& c = circuits_[next_circuit_];
    next_circuit_ = (next_circuit_ + 1) % circuits_.size();
    c = Circuit{true, drive, touched, bits, solve_lines(drive, contact_)};
    circuit = &c;
  }
  for (int n = 0; n < 4; ++n) {
    if (pins_[n] == &pin) return circuit->volts[static_cast<std::size_t>(n)];
  }
  return std::nullopt;
}

std::array<std::optional<double>, 4> TouchPanel::solve_lines(unsigned drive,
                                                             const std::optional<Contact>& contact) const {
  NodeVolts fixed{};
  for (int n = 0; n < 4; ++n) {
    const unsigned d = (drive >> (2 * n)) & 3u;
    if (d != 0) fixed[static_cast<std::size_t>(n)] = d == 3u ? kVdd : 0.0;
  }
  Network network = {{
      {kXMinus, kContactX, params_.x_plate_ohms * 0.5},
      {kContactX, kXPlus, params_.x_plate_ohms * 0.5},
      {kYMinus, kContactY, params_.y_plate_ohms * 0.5},
      {kContactY, kYPlus, params_.y_plate_ohms * 0.5},
      {},
  }};
  std::size_t count = 4;
  if (contact) {
    network[0].ohms = params_.x_plate_ohms * contact->x_fraction;
    network[1].ohms = params_.x_plate_ohms * (1.0 - contact->x_fraction);
    network[2].ohms = params_.y_plate_ohms * contact->y_fraction;
    network[3].ohms = params_.y_plate_ohms * (1.0 - contact->y_fraction);
    network[count++] = {kContactX, kContactY, contact->ohms};
  }
  const auto volts = solve(network, count, fixed);
  return {volts[0], volts[1], volts[2], volts[3]};
}

void TouchPanel::report(nlohmann::json& report) const {
  nlohmann::json log = nlohmann::json::array();
  for (const Press& p : presses_) {
    if (log.size() == kPressesReported) break;
    log.push_back({{"x", p.x}, {"y", p.y}, {"pressure", p.pressure},
                   {"start_s", static_cast<double>(p.start) / kSystemHz},
                   {"end_s", static_cast<double>(p.end) / kSystemHz}});
  }
  report["touch_panel"] = {{"presses", presses_.size()},
                           {"press_log", log},
                           {"glass_px", {left(), top(), right(), bottom()}}};
}

}  // namespace kestrel::board
