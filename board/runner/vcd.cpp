#include "board/runner/vcd.h"

#include <algorithm>
#include <cstdint>

namespace kestrel::runner {
namespace {

constexpr std::uint64_t kNsPerCycle = 1'000'000'000 / board::kSystemHz;

}  // namespace

std::string vcd_identifier(std::size_t n) {
  constexpr std::size_t kFirst = 33;  // '!'
  constexpr std::size_t kCount = 94;  // '!' to '~'
  std::string id;
  do {
    id.push_back(static_cast<char>(kFirst + n % kCount));
    n /= kCount;
  } while (n-- != 0);
  return id;
}

VcdWriter::VcdWriter(std::ostream& out, std::string_view scope, const std::vector<std::string>& names,
                     const std::vector<bool>& initial)
    : out_(out), shown_(initial), pending_(names.size(), -1) {
  for (std::size_t i = 0; i < names.size(); ++i) ids_.push_back(vcd_identifier(i));
  out_ << "$comment Kestrel virtual board: " << scope << " $end\n";
  out_ << "$timescale 1 ns $end\n";
  out_ << "$scope module " << scope << " $end\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    out_ << "$var wire 1 " << ids_[i] << ' ' << names[i] << " $end\n";
  }
  out_ << "$upscope $end\n$enddefinitions $end\n";
}

void VcdWriter::change(board::Cycles at, std::size_t signal, bool level) {
  if (at != cycle_) {
    flush_cycle();
    cycle_ = at;
  }
  if (pending_[signal] < 0) touched_.push_back(signal);
  pending_[signal] = level ? 1 : 0;
}

void VcdWriter::finish(board::Cycles end) {
  flush_cycle();
  dump_initial_levels();
  if (end > last_stamp_) out_ << '#' << end * kNsPerCycle << '\n';
}

// Levels at time 0 include the changes made at cycle 0.
void VcdWriter::dump_initial_levels() {
  if (dumped_) return;
  dumped_ = true;
  out_ << "#0\n$dumpvars\n";
  for (std::size_t i = 0; i < ids_.size(); ++i) out_ << (shown_[i] ? '1' : '0') << ids_[i] << '\n';
  out_ << "$end\n";
}

// The last level of each signal in the pending cycle, in signal order, where it differs from
// what the dump shows.
void VcdWriter::flush_cycle() {
  if (touched_.empty()) return;
  std::sort(touched_.begin(), touched_.end());
  if (cycle_ != 0) dump_initial_levels();
  bool stamped = false;
  for (const std::size_t signal : touched_) {
    const bool level = pending_[signal] == 1;
    pending_[signal] = -1;
    if (shown_[signal] == level) continue;
    shown_[signal] = level;
    if (cycle_ == 0) continue;
    if (!stamped) {
      out_ << '#' << cycle_ * kNsPerCycle << '\n';
      stamped = true;
      last_stamp_ = cycle_;
    }
    out_ << (level ? '1' : '0') << ids_[signal] << '\n';
  }
  touched_.clear();
}

}  // namespace kestrel::runner
