// Value-change dumps (IEEE 1364 VCD) of pin levels in simulated time.
//
// The timescale is 1 ns, so every 40 MHz cycle (25 ns) falls on an exact time. One 1-bit wire
// per signal, named after the pin, in one scope named after the image. The dump starts with
// every signal's level at time 0 and ends with a timestamp at the end of the run, so viewers
// show the whole run. A signal that changes more than once within one cycle shows its last
// level at that time. The output depends only on its inputs (no date), so it is reproducible.
//
// GTKWave opens it directly. sigrok-cli reads it too (sigrok-cli -i FILE); it turns the dump into
// samples at 1 GHz, so for a long trace pass -I vcd:compress=N (idle stretches of more than N
// samples are shortened) or -I vcd:downsample=25.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "board/core/pins.h"

namespace kestrel::runner {

// Writes a dump as the run goes, in memory that does not grow with the run: the definitions at
// once, each cycle's changes when a later cycle (or the end) comes, the closing time stamp at
// finish(). Changes must come in time order; within one cycle in any order of signals, the
// last change of a signal giving its level.
class VcdWriter {
 public:
  VcdWriter(std::ostream& out, std::string_view scope, const std::vector<std::string>& names,
            const std::vector<bool>& initial);

  void change(board::Cycles at, std::size_t signal, bool level);
  // The run ended at `end` (no change comes after it).
  void finish(board::Cycles end);

 private:
  void flush_cycle();
  void dump_initial_levels();

  std::ostream& out_;
  std::vector<std::string> ids_;
  std::vector<bool> shown_;             // the level each signal shows in the dump so far
  std::vector<signed char> pending_;    // this cycle's last level per signal, -1 for none
  std::vector<std::size_t> touched_;    // the signals that changed in this cycle
  board::Cycles cycle_ = 0;             // the cycle whose changes are pending
  board::Cycles last_stamp_ = 0;
  bool dumped_ = false;                 // the initial levels are out
};

// The identifier code of the n-th signal: printable characters from '!' on, as short as can be.
std::string vcd_identifier(std::size_t n);

}  // namespace kestrel::runner
