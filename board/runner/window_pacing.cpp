#include "board/runner/window_pacing.h"

#include <set>

namespace kestrel::runner {
namespace {

std::set<const Run*>& paced_runs() {
  static std::set<const Run*> runs;
  return runs;
}

}  // namespace

bool window_paces(const Run& run) { return paced_runs().count(&run) != 0; }

void set_window_paces(const Run& run, bool paces) {
  if (paces) {
    paced_runs().insert(&run);
  } else {
    paced_runs().erase(&run);
  }
}

}  // namespace kestrel::runner
