// The chip's pins RA0..RA4 and RB0..RB15 as levels in simulated time.
//
// A pin's level comes from, in order: a peripheral output routed to it by pin select, the port
// driving it (TRIS clear; with ODC set only low is driven), a part outside driving it (a level
// or a voltage), the weak pull-up or pull-down, and otherwise it keeps its last level (a
// floating input). Analog readings ask the pin for its voltage; a part may supply a voltage that
// depends on other pins (a resistive network) as a function.
//
// Every pin counts its edges and high time; pins chosen for tracing also keep their history.
// Each port also keeps its pins' levels as one word (Pins::levels), which the port's PORT read
// and a part that reads a bus of pins (the parallel panel's data lines) take at once.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/core/call_list.h"
#include "board/core/scheduler.h"

namespace kestrel::board {

constexpr double kVdd = 3.3;

enum class Port : std::uint8_t { A, B };

class Pin;

// An output of an on-chip peripheral that pin select can route to pins (OC1, U2TX, SDO1, ...).
class PeripheralOutput {
 public:
  explicit PeripheralOutput(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  bool active() const { return active_; }
  bool level() const { return level_; }
  // `active` false releases the pins to the port (the peripheral is off). Inline: most calls
  // (an SPI frame's end, a PWM period) change nothing.
  void drive(bool active, bool level) {
    if (active == active_ && level == level_) return;
    active_ = active;
    level_ = level;
    update_pins();
  }
  // The pins pin select routes this output to, in the order they were routed.
  const std::vector<Pin*>& pins() const { return pins_; }
  // The first of them in package order (port A, then B, each by bit); nullptr when there is none.
  Pin* first_pin() const { return first_pin_; }

 private:
  friend class Pin;
  void update_pins();
  [[gnu::noinline]] void update_each_pin();  // update_pins with no pin or several
  void find_first_pin();
  std::string name_;
  bool active_ = false;
  bool level_ = false;
  std::vector<Pin*> pins_;
  Pin* first_pin_ = nullptr;  // kept at every routing change, for the output's edges
};

class Pin {
 public:
  struct Change {
    Cycles at;
    bool level;
  };
  using Listener = std::function<void(bool level)>;
  using VoltageSource = std::function<std::optional<double>()>;

  // `port_levels` is the word of the port's levels, where this pin keeps its bit.
  Pin(Scheduler& scheduler, Port port, int bit, std::uint32_t& port_levels);
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  Port port() const { return port_; }
  int bit() const { return bit_; }
  const std::string& name() const { return name_; }  // "RB7"

  bool level() const { return level_; }
  // The voltage seen at the pin: the driven level, a part's voltage, a pull, or the last level.
  double voltage() const;
  // The same, but nullopt when nothing sets the pin's voltage (a floating input), so that an
  // analog reading can tell a floating pin from one held at its last level.
  std::optional<double> defined_voltage() const;
  // True when the chip drives the pin (port output or routed peripheral output).
  bool driven_by_chip() const;
  bool is_output() const { return port_output_; }
  bool analog() const { return analog_; }

  // Chip side, set by the port and pin-select devices.
  void set_port(bool output, bool latch, bool open_drain, bool pull_up, bool pull_down, bool analog) {
    port_output_ = output;
    latch_ = latch;
    open_drain_ = open_drain;
    pull_up_ = pull_up;
    pull_down_ = pull_down;
    analog_ = analog;
    note_driver();
    update();
  }
  // The same with only the latch changed (a write of LAT). Where the latch alone gives the level
  // (latch_drives_), that is the level, as update() would resolve it; the other cases resolve
  // it out of line, so that this path keeps nothing across a call.
  void set_latch(bool latch) {
    latch_ = latch;
    if (latch_drives_) [[likely]] return change_to(latch);
    update_in_full();
  }
  void route(PeripheralOutput* output);
  PeripheralOutput* routed() const { return peripheral_; }

  // Outside side, set by parts. A level or a fixed voltage; nullopt releases the pin.
  void drive_external(std::optional<bool> level);
  void drive_external_voltage(std::optional<double> volts);
  // A voltage that depends on the state of the circuit, asked whenever the pin is read.
  void set_voltage_source(VoltageSource source);

  void on_change(Listener listener) {
    listeners_.push_back(Watcher{keep(std::move(listener)), true});
    note_watchers();
  }
  // The same for a part's member function `void (T::*)(bool level)`, called directly with the
  // level in a register (the SPI panel's chip select and D/C, at every command and word).
  template <auto Member, class T>
  void on_change(T& part) {
    listeners_.push_back(Watcher{PlainCall<bool>::member<Member>(part), true});
    note_watchers();
  }
  // A listener of the rising edges alone (a strobe that latches on its rising edge). It runs in
  // its place among the listeners, in the order they were added.
  void on_rise(Listener listener) {
    listeners_.push_back(Watcher{keep(std::move(listener)), false});
    note_watchers();
  }
  // The chip's own watch of the pin's level: pin select sets it while some peripheral input is
  // taken from this pin and clears it (an empty function) otherwise, so a pin that no input
  // watches passes its edges only to the parts wired to it. It runs before the listeners.
  void set_input_watch(Listener watch) {
    input_watch_ = std::move(watch);
    note_watchers();
  }

  // Statistics over simulated time, up to the scheduler's now.
  std::uint64_t edges() const { return edges_; }
  double high_fraction() const;
  void keep_history(bool keep);
  const std::vector<Change>& history() const { return history_; }
  bool initial_level() const { return initial_level_; }

 private:
  friend class PeripheralOutput;
  // Resolves the level and, when it changed, counts the edge and tells who watches the pin. The
  // common case (a port output, nobody watching) is inline, so that a port write passing a byte
  // to the data pins of a parallel bus makes no call per pin.
  void update() {
    bool level;
    if (peripheral_ != nullptr && peripheral_->active()) {
      level = peripheral_->level();
    } else if (port_output_ && !(open_drain_ && latch_)) {
      level = latch_;
    } else {
      level = undriven_level();
    }
    change_to(level);
  }
  [[gnu::noinline]] void update_in_full();  // update(), out of line
  // The pin's level is now `level`: when it changed, counts the edge and tells who watches it.
  void change_to(bool level) {
    if (level == level_) return;
    const Cycles now = scheduler_.now();
    high_ += level ? Cycles{0} - now : now;  // a rise takes its cycle off, a fall adds it
    level_ = level;
    port_levels_ ^= 1u << bit_;
    ++edges_;
    if ((watched_ & (1u << static_cast<unsigned>(level))) != 0) {
      // A lone listener is called here, so that its call ends the update (the port's LAT handler
      // with it): what tell_every_watcher does for it, without the loop's frame.
      if (only_listener_ != nullptr) return only_listener_->call(level);
      tell_every_watcher(now, level);
    }
  }
  // The level of a pin the chip does not drive: a part's drive or voltage, a pull, or the last
  // level (a floating input).
  bool undriven_level() const;
  // History, input watch, then the listeners in the order they were added; kept out of line, so
  // that a pin with one listener makes its call with no frame of saved registers around it.
  [[gnu::noinline]] void tell_every_watcher(Cycles now, bool level);
  void note_watchers();
  // latch_drives_ again, after a change of the port's settings or the routing.
  void note_driver() { latch_drives_ = peripheral_ == nullptr && port_output_ && !open_drain_; }
  std::optional<double> outside_voltage() const;

  struct Watcher {
    PlainCall<bool> call;  // a part's member function, or a listener kept in functions_
    bool falls;            // false: told of rising edges only
  };
  PlainCall<bool> keep(Listener listener) {
    functions_.push_back(std::make_unique<Listener>(std::move(listener)));
    return PlainCall<bool>::function(*functions_.back());
  }

  // What an update reads and writes comes first, in two cache lines; the rest after it.
  Scheduler& scheduler_;
  std::uint32_t& port_levels_;
  Port port_;
  int bit_;

  bool port_output_ = false;
  bool latch_ = false;
  bool open_drain_ = false;
  bool pull_up_ = false;
  bool pull_down_ = false;
  bool analog_ = false;
  bool level_ = false;
  // Whether the latch alone gives the level: a port output, not open drain, no peripheral
  // output routed to the pin (update()'s first two cases, the second with its test true).
  bool latch_drives_ = false;
  // Whether a falling (bit 0) and a rising (bit 1) edge has anyone to tell: a history, an input
  // watch, a listener.
  std::uint8_t watched_ = 0;
  PeripheralOutput* peripheral_ = nullptr;
  // The cycles spent high before the last edge, less that edge's cycle while the pin is high:
  // the high time up to `now` is high_ plus now while high (modulo 2^64, so exact).
  Cycles high_ = 0;
  std::uint64_t edges_ = 0;
  // The one listener, when it is all that watches the pin (no history, no input watch): most
  // watched pins (the fan's drive, the panels' CS, D/C and strobes) have one part.
  const Watcher* only_listener_ = nullptr;

  std::string name_;
  std::optional<bool> external_level_;
  std::optional<double> external_volts_;
  VoltageSource source_;
  bool initial_level_ = false;
  bool keep_history_ = false;
  std::vector<Change> history_;
  Listener input_watch_;
  std::vector<Watcher> listeners_;
  std::vector<std::unique_ptr<Listener>> functions_;  // the listeners that are not member functions
};

// All pins of the package, by name: RA0..RA4 and RB0..RB15 but RB6 and RB12, which the 28-pin
// PIC32MX250F128B does not have (its pins 15 and 23 are VBUS and VUSB3V3).
class Pins {
 public:
  static constexpr int kPortAPins = 5;
  static constexpr int kPortBPins = 16;
  // Whether port B has a pin at `bit`.
  static constexpr bool port_b_has(int bit) { return bit >= 0 && bit < kPortBPins && bit != 6 && bit != 12; }

  explicit Pins(Scheduler& scheduler);
  Pins(const Pins&) = delete;  // the pins keep their bits in this object's level words
  Pins& operator=(const Pins&) = delete;

  Pin& a(int bit) { return *a_.at(static_cast<std::size_t>(bit)); }
  // Port B's pin at `bit`; asking for RB6 or RB12 is an error.
  Pin& b(int bit) {
    Pin* pin = b_.at(static_cast<std::size_t>(bit)).get();
    if (pin == nullptr) no_pin(bit);
    return *pin;
  }
  Pin& port_pin(Port port, int bit) { return port == Port::A ? a(bit) : b(bit); }
  // "RB7", "RA0"; nullptr when there is no such pin.
  Pin* find(std::string_view name);
  std::vector<Pin*> all();
  // The levels of a port's pins, bit n the level of pin n (0 where the package has no pin).
  std::uint32_t levels(Port port) const { return levels_[port == Port::A ? 0 : 1]; }

 private:
  std::vector<std::unique_ptr<Pin>> a_;
  [[noreturn]] static void no_pin(int bit);

  std::vector<std::unique_ptr<Pin>> b_;  // nullptr where the package has no pin
  std::uint32_t levels_[2] = {0, 0};     // every pin starts low
};

}  // namespace kestrel::board
