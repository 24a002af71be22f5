#include "board/runner/run.h"

#include <optional>

namespace kestrel::runner {

void Run::fail(std::string message) {
  if (outcome_ != Outcome::kCompleted) return;
  outcome_ = Outcome::kFailed;
  failure_ = std::move(message);
  end_now();
}

void Run::end_now() {
  // The board's end event at the current cycle: it fires at the next instrumented point, with
  // the clock reading this cycle, so the run's length does not depend on where the firmware is.
  if (running_) board_.end_at(board_.now());
}

void Run::end_now(std::string why) {
  if (outcome_ != Outcome::kCompleted || !ended_because_.empty()) return;
  ended_because_ = std::move(why);
  end_now();
}

void Run::write_output_later(std::string path, std::string where, std::function<std::string()> make) {
  finish_outputs();
  later_where_ = std::move(where);
  later_.start(std::move(path), std::move(make));
}

void Run::finish_outputs() {
  if (const std::optional<std::string> failure = later_.wait()) output_failed(later_where_ + ": " + *failure);
}

void Run::set_error(std::string message) {
  outcome_ = Outcome::kError;
  error_ = std::move(message);
}

}  // namespace kestrel::runner
