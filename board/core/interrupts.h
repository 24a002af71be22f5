// The interrupt controller in multi-vector mode: INTCON, INTSTAT, IFS0/1, IEC0/1, IPC0..IPC10.
//
// Devices raise a request by setting its flag; the CPU asks for the best request above its
// current level: the highest priority wins, then the highest sub-priority, then the lower
// vector number (the natural order). A flag is one bit, so a request raised again while it is
// pending is still one interrupt.
//
// The search is a few bit scans: the controller keeps the flagged and enabled requests as one
// set of request numbers, and for each of the 28 pairs of priority (1 to 7) and sub-priority the
// requests whose vector has that pair (sorted again at each write of an IPC register). It takes
// the highest pair whose set meets the flagged and enabled ones, and in it the lowest request
// number, which has the lowest vector (the vectors rise with the request numbers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

  // Inline: a timer's period match raises its request at every period, mostly with nothing
  // else to do (the flag set already, or the only request).
  void raise(int irq) {
    const int word = irq >> 5;
    const std::uint32_t bit = 1u << (irq & 31);
    Register& flags = *ifs_[word];
    // A flag set already stays set: nothing changes. A flag newly set changes the requests the
    // CPU may take only where it is enabled; where it is then the only one, it is the best.
    if ((flags.value() & bit) == 0) {
      flags.set(flags.value() | bit);
      if ((enables_[word] & bit) != 0) {
        active_[word] |= bit;
        if (any_) {
          top_stale_ = true;
        } else {
          any_ = true;
          top_ = priorities_->requests[irq];
          top_stale_ = false;
        }
      }
    }
    if ((watched_ >> irq) & 1u) [[unlikely]] tell_listeners(irq);
  }
  // Called on every request a device raises, enabled or not, after its flag is set: the DMA
  // controller starts and aborts transfers on requests. A listener is called for the request
  // numbers it watches: at first all, and after watch_requests those it names, which must hold
  // every request it acts on (the requests it would ignore are then not passed to it).
  int on_request(std::function<void(int irq)> listener);
  // The requests listener `id` (what on_request returned) is called for, as a set of request
  // numbers (bit n for request n).
  void watch_requests(int id, std::uint64_t irqs);
  // A request that is asserted while a condition holds (UART2's transmit request): its device
  // tells the controller at every change of the condition (hold_request) and raises the
  // request when the condition starts to hold. While it holds, the flag is set again whenever
  // it is cleared (by software, or by clear).
  void set_request_level(int irq) { levels_[irq >> 5] |= 1u << (irq & 31); }
  void hold_request(int irq, bool asserted) {
    const std::uint32_t bit = 1u << (irq & 31);
    held_[irq >> 5] = asserted ? held_[irq >> 5] | bit : held_[irq >> 5] & ~bit;
  }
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
  // The best enabled request at any level (priority 0 when none); while any_enabled_request().
  // It is kept until a flag, an enable or a priority changes, so that the accesses of a
  // handler-free stretch while a request waits below the CPU's level do not ask again.
  const Request& top_request() const {
    if (top_stale_) find_top();
    return top_;
  }
  void note_taken(const Request& request) { note_taken(request.vector, request.priority); }
  // The same, from the request's vector and priority.
  void note_taken(int vector, int priority) {
    intstat_.set(reg::INTSTAT::VEC.put(reg::INTSTAT::SRIPL.put(0, static_cast<std::uint32_t>(priority)),
                                       static_cast<std::uint32_t>(vector)));
  }

  // The vector a request number is dispatched to; -1 for a request the board does not know.
  static int vector_of(int irq);

 private:
  static constexpr Request kNone{-1, -1, 0, 0};

  // IFS0 (word 0) and IFS1 (word 1).
  template <int Word>
  void write_flags(Register& r, Op op, std::uint32_t value);
  template <int Word>
  void write_enables(Register& r, Op op, std::uint32_t value);
  void write_priorities(Register& r, Op op, std::uint32_t value);
  // Called after every change of flags or enables in `word` (0 or 1).
  void refresh(int word);
  std::uint32_t ipc(int index) const { return ipc_[index]->value(); }
  // Sorts the known requests by their vectors' priority and sub-priority (priorities_).
  void sort_priorities();
  void find_top() const;
  // Calls the listeners that watch request `irq`.
  void tell_listeners(int irq);

  // What raise, the CPU's check after every access and the tick's handler use, together.
  Register* ifs_[2];
  std::uint32_t enables_[2] = {};  // IEC0 and IEC1 as stored
  std::uint32_t active_[2] = {};   // flagged and enabled
  std::uint32_t held_[2] = {};     // the levels asserted now
  std::uint64_t watched_ = 0;      // every listener's watched requests together
  bool any_ = false;               // active_ is not empty
  mutable bool top_stale_ = false;
  mutable Request top_ = kNone;
  std::uint32_t levels_[2] = {};  // the requests that are levels (set_request_level)

  Register& intcon_;
  Register& intstat_;
  Register* ipc_[11];
  // The requests sorted by priority (sort_priorities), apart from the controller, which is a
  // member of the board: its size leaves the board's other members where they were.
  struct Priorities {
    // Each request number as a request the CPU can take: its vector's priorities as the IPC
    // registers give them, or kNone for a request the board does not know or whose priority is 0.
    Request requests[64];
    // For each pair of priority and sub-priority (index 4 x priority + sub-priority), the known
    // requests whose vector has it; bit p of `used` is set where set p is not empty.
    std::uint64_t sets[32];
    std::uint32_t used;
  };
  std::unique_ptr<Priorities> priorities_ = std::make_unique<Priorities>();
  struct RequestListener {
    std::uint64_t watched;
    std::function<void(int)> call;
  };
  std::vector<RequestListener> request_listeners_;
};

}  // namespace kestrel::board
