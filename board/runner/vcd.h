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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/core/pins.h"

namespace kestrel::runner {

struct VcdSignal {
  std::string name;
  bool initial = false;
  std::span<const board::Pin::Change> changes;  // in time order
};

void write_vcd(std::ostream& out, std::string_view scope, const std::vector<VcdSignal>& signals,
               board::Cycles end);

// The identifier code of the n-th signal: printable characters from '!' on, as short as can be.
std::string vcd_identifier(std::size_t n);

}  // namespace kestrel::runner
