// Input capture 1: IC1CON and the capture FIFO read through IC1BUF.
//
// The module watches the pin pin select gives its input (IC1R) and, on the edges its mode
// selects, latches the count of its time base into a FIFO of four 16-bit entries:
//
//   IC1CON  ON, SIDL, FEDGE, C32, ICTMR (1 = Timer 2, 0 = Timer 3), ICI (interrupt on every
//           1st..4th capture), ICOV and ICBNE (read-only), ICM (fields in runtime/sfr_table.h)
//   ICM     000 off; 001 every edge; 010 every falling edge; 011 every rising edge;
//           100 every 4th rising edge; 101 every 16th rising edge; 110 every edge, starting
//           with the one FEDGE selects (1 = rising); 111 interrupt only (a rising edge raises
//           the interrupt, nothing is captured)
//   IC1BUF  reading pops the oldest capture; reading an empty FIFO gives 0
//
// A capture takes the time base's count at the cycle of the edge (the synchroniser's couple of
// bus cycles are not modelled; with the prescalers in use they are far below one tick). When
// the FIFO holds four captures, the next capture is not recorded: ICOV is set, the error
// request IC1E is raised, and nothing more is stored, nor counted for the interrupt,
// until the FIFO has been read empty, which also clears ICOV. In every-edge mode (001) the
// captures stop as well, but each edge still raises the interrupt. Turning the module off or
// selecting mode 000 empties the FIFO and clears ICOV and the event counters. IC1IF (request
// IC1, on IC1E's vector) is raised on every capture, or every 2nd, 3rd or 4th as ICI selects
// (every edge in mode 001, where ICI is not used). 32-bit captures (C32) are not modelled: turning the
// module on with C32 set stops the run with a message.
//
// Report: "input_capture_1" with the captures stored, the edges lost to overflow and the
// FIFO's current contents.
#pragma once

#include <array>
#include <cstdint>

#include "board/core/board.h"

namespace kestrel::board {

class TimerB;

class InputCapture1 : public Device {
 public:
  static constexpr std::size_t kFifoDepth = 4;
  explicit InputCapture1(Board& board);

  std::string_view name() const override { return "input capture 1"; }
  void connect() override;
  // IC1BUF as a read would give it, without popping the FIFO.
  std::uint32_t peek(const Register& r) const override;
  void report(nlohmann::json& report) const override;

  std::uint32_t control() const;
  std::size_t waiting() const { return count_; }
  bool overflowed() const { return overflow_; }
  std::uint64_t captures() const { return captures_; }
  std::uint64_t lost() const { return lost_; }

 private:
  bool on() const { return con_.test(reg::IC1CON::ON); }
  std::uint32_t mode() const { return con_.get(reg::IC1CON::ICM); }
  TimerB& time_base() const;
  std::uint32_t read_con(Register& r);
  void write_con(Register& r, Op op, std::uint32_t value);
  std::uint32_t read_buf(Register& r);
  void reset_fifo();
  void edge(bool level);
  // A capture event: store the count (unless overflowed) and count it for the interrupt.
  void capture();
  void count_event();

  Board& board_;
  Register& con_;
  TimerB* timer2_ = nullptr;
  TimerB* timer3_ = nullptr;
  std::array<std::uint16_t, kFifoDepth> fifo_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool overflow_ = false;
  unsigned prescale_count_ = 0;  // rising edges towards the 4th / 16th
  unsigned event_count_ = 0;     // captures towards the interrupt ICI selects
  bool first_edge_seen_ = false; // mode 110: the FEDGE edge has started the captures
  std::uint64_t captures_ = 0;
  std::uint64_t lost_ = 0;
};

}  // namespace kestrel::board
