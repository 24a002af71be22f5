// The interrupt controller in multi-vector mode: INTCON, INTSTAT, IFS0/1, IEC0/1, IPC0..IPC10.
//
// Devices raise a request by setting its flag; the CPU asks for the best request above its
// current level: the highest priority wins, then the highest sub-priority, then the lower
// vector number (the natural order). A flag is one bit, so a request raised again while it is
// pending is still one interrupt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "board/core/bus.h"

namespace kestrel::board {

class InterruptController : public Device {
 public:
  struct Request {
    int irq;
    int vector;
    int priority;
    int sub_priority;
  };

  explicit InterruptController(Bus& bus);

  std::string_view name() const override { return "interrupt controller"; }

  void raise(int irq);
  // Called on every request a device raises, enabled or not, after its flag is set: the DMA
  // controller starts and aborts transfers on requests.
  void on_request(std::function<void(int irq)> listener) { request_listeners_.push_back(std::move(listener)); }
  // A request that is asserted while a condition holds (UART2's transmit request): its flag is
  // set again whenever software clears it while `asserted` is true.
  void set_request_level(int irq, std::function<bool()> asserted);
  // Whether a request is asserted now: its condition where a device gave one, else its flag.
  bool request_asserted(int irq) const;
  void clear(int irq);
  bool flag(int irq) const;
  bool enabled(int irq) const;

  bool multivector() const { return intcon_.test(reg::INTCON::MVEC); }
  // True when some flagged request is enabled (whatever its priority).
  bool any_enabled_request() const { return any_; }
  // The request the CPU would take at level `cpu_level`, if any.
  std::optional<Request> best(int cpu_level) const {
    if (!any_) return std::nullopt;  // nothing flagged is enabled: no search (a level is >= 0)
    const Request& top = top_request();
    if (top.priority <= cpu_level) return std::nullopt;
    return top;
  }
  // Whether a request waits that the CPU would take at level `cpu_level`.
  bool request_above(int cpu_level) const { return any_ && top_request().priority > cpu_level; }
  void note_taken(const Request& request);

  // The vector a request number is dispatched to; -1 for a request the board does not know.
  static int vector_of(int irq);

 private:
  void write_intcon(Register& r, Op op, std::uint32_t value);
  void write_flags(Register& r, Op op, std::uint32_t value);
  void write_setting(Register& r, Op op, std::uint32_t value);
  // Called after every change of a flag, an enable or a priority.
  void refresh();
  std::uint32_t ipc(int index) const { return ipc_[index]->value(); }
  // The best enabled request at any level (priority 0 when none). It is kept until a flag, an
  // enable or a priority changes, so that the accesses of a handler-free stretch while a request
  // waits below the CPU's level do not ask again.
  const Request& top_request() const {
    if (top_stale_) find_top();
    return top_;
  }
  void find_top() const;

  Register& intcon_;
  Register& intstat_;
  Register* ifs_[2];
  Register* iec_[2];
  Register* ipc_[11];
  bool any_ = false;
  mutable bool top_stale_ = false;
  mutable Request top_{-1, -1, 0, 0};
  std::vector<std::function<void(int)>> request_listeners_;
  std::vector<std::pair<int, std::function<bool()>>> request_levels_;
};

}  // namespace kestrel::board
