#include "board/runner/vcd.h"

#include <algorithm>
#include <cstdint>

namespace kestrel::runner {
namespace {

constexpr std::uint64_t kNsPerCycle = 1'000'000'000 / board::kSystemHz;

struct Change {
  board::Cycles at;
  std::size_t signal;
  bool level;
};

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

void write_vcd(std::ostream& out, std::string_view scope, const std::vector<VcdSignal>& signals,
               board::Cycles end) {
  out << "$comment Kestrel virtual board: " << scope << " $end\n";
  out << "$timescale 1 ns $end\n";
  out << "$scope module " << scope << " $end\n";
  for (std::size_t i = 0; i < signals.size(); ++i) {
    out << "$var wire 1 " << vcd_identifier(i) << ' ' << signals[i].name << " $end\n";
  }
  out << "$upscope $end\n$enddefinitions $end\n";

  // Every change of every signal in time order (ties in signal order, then history order).
  std::vector<Change> changes;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    for (const auto& c : signals[i].changes) {
      if (c.at <= end) changes.push_back(Change{c.at, i, c.level});
    }
  }
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.at != b.at ? a.at < b.at : a.signal < b.signal;
  });

  // Levels at time 0 include the changes made at cycle 0.
  std::vector<bool> shown(signals.size());
  for (std::size_t i = 0; i < signals.size(); ++i) shown[i] = signals[i].initial;
  std::size_t next = 0;
  for (; next < changes.size() && changes[next].at == 0; ++next) {
    shown[changes[next].signal] = changes[next].level;
  }
  out << "#0\n$dumpvars\n";
  for (std::size_t i = 0; i < signals.size(); ++i) {
    out << (shown[i] ? '1' : '0') << vcd_identifier(i) << '\n';
  }
  out << "$end\n";

  board::Cycles last = 0;
  while (next < changes.size()) {
    const board::Cycles at = changes[next].at;
    // The last level of each signal at this cycle.
    std::vector<std::pair<std::size_t, bool>> finals;
    for (; next < changes.size() && changes[next].at == at; ++next) {
      if (!finals.empty() && finals.back().first == changes[next].signal) {
        finals.back().second = changes[next].level;
      } else {
        finals.emplace_back(changes[next].signal, changes[next].level);
      }
    }
    bool stamped = false;
    for (const auto& [signal, level] : finals) {
      if (shown[signal] == level) continue;
      if (!stamped) {
        out << '#' << at * kNsPerCycle << '\n';
        stamped = true;
        last = at;
      }
      shown[signal] = level;
      out << (level ? '1' : '0') << vcd_identifier(signal) << '\n';
    }
  }
  if (end > last) out << '#' << end * kNsPerCycle << '\n';
}

}  // namespace kestrel::runner
