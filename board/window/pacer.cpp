#include "board/window/pacer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrel::window {

Pacer::Pacer(std::optional<double> speed) : speed_(speed) {}

std::string Pacer::speed_text() const {
  if (!speed_) return "as fast as possible";
  const double s = *speed_;
  if (s == 1.0) return "real time";
  char text[32];
  if (s < 1.0 && std::abs(1.0 / s - std::round(1.0 / s)) < 1e-9) {
    std::snprintf(text, sizeof text, "x1/%.0f", 1.0 / s);
  } else {
    std::snprintf(text, sizeof text, "x%g", s);
  }
  return text;
}

void Pacer::anchor(Cycles now, double wall) {
  anchored_ = true;
  anchor_cycles_ = now;
  anchor_wall_ = wall;
}

void Pacer::set_speed(std::optional<double> speed, Cycles now, double wall) {
  speed_ = speed;
  behind_ = false;
  have_last_ = false;
  anchor(now, wall);
}

std::optional<std::size_t> Pacer::speed_index() const {
  if (!speed_) return std::nullopt;
  for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
    if (kSpeeds[i] == *speed_) return i;
  }
  return std::nullopt;
}

void Pacer::faster(Cycles now, double wall) {
  if (!speed_) return;
  if (const auto i = speed_index()) {
    if (*i + 1 < kSpeeds.size()) {
      set_speed(kSpeeds[*i + 1], now, wall);
    } else {
      set_speed(std::nullopt, now, wall);
    }
    return;
  }
  // A speed from the command line that is not listed: the next listed one above it.
  for (double s : kSpeeds) {
    if (s > *speed_) return set_speed(s, now, wall);
  }
  set_speed(std::nullopt, now, wall);
}

void Pacer::slower(Cycles now, double wall) {
  if (!speed_) return set_speed(kSpeeds.back(), now, wall);
  if (const auto i = speed_index()) {
    if (*i > 0) set_speed(kSpeeds[*i - 1], now, wall);
    return;
  }
  for (auto it = kSpeeds.rbegin(); it != kSpeeds.rend(); ++it) {
    if (*it < *speed_) return set_speed(*it, now, wall);
  }
}

void Pacer::pause() {
  paused_ = true;
  step_end_.reset();
}

void Pacer::resume(Cycles now, double wall) {
  paused_ = false;
  step_end_.reset();
  behind_ = false;
  have_last_ = false;
  anchor(now, wall);
}

void Pacer::toggle_pause(Cycles now, double wall) {
  if (paused_ && !step_end_) {
    resume(now, wall);
  } else {
    pause();
  }
}

std::string Pacer::step_size_text() const {
  const Cycles size = step_size();
  char text[32];
  if (size >= board::kSystemHz) {
    std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(size / board::kSystemHz));
  } else {
    std::snprintf(text, sizeof text, "%llu ms",
                  static_cast<unsigned long long>(size / (board::kSystemHz / 1000)));
  }
  return text;
}

void Pacer::larger_step() { step_index_ = std::min(step_index_ + 1, kStepSizes.size() - 1); }

void Pacer::smaller_step() { step_index_ = step_index_ == 0 ? 0 : step_index_ - 1; }

void Pacer::step(Cycles now) {
  paused_ = true;
  step_end_ = now + step_size();
}

void Pacer::on_tick(Cycles now, double wall) {
  if (step_end_ && now >= *step_end_) {
    step_end_.reset();  // the step is done: paused at its end
  }
  if (paused_) {
    have_last_ = false;
    return;
  }
  if (!anchored_) anchor(now, wall);
  if (speed_) {
    const double due = anchor_wall_ + static_cast<double>(now - anchor_cycles_) /
                                          (*speed_ * static_cast<double>(board::kSystemHz));
    if (wall - due > kMaxLag) {
      behind_ = true;
      anchor(now, wall);
    } else if (wall <= due) {
      behind_ = false;
    }
    return;
  }
  // Unlimited: aim the tick interval at kUnlimitedTickWall of wall time.
  if (have_last_ && now > last_cycles_) {
    const double spent = wall - last_wall_;
    const double per_cycle = std::max(spent, 1e-7) / static_cast<double>(now - last_cycles_);
    const double wanted = kUnlimitedTickWall / per_cycle;
    // Change by at most a factor of 4 a tick, so one odd tick does not swing it.
    const double current = static_cast<double>(unlimited_tick_);
    const double next = std::clamp(wanted, current / 4.0, current * 4.0);
    unlimited_tick_ = std::clamp(static_cast<Cycles>(next), kMinTick, kMaxTick);
  }
  have_last_ = true;
  last_cycles_ = now;
  last_wall_ = wall;
}

double Pacer::wait(Cycles now, double wall) const {
  if (!speed_ || step_end_ || !anchored_) return 0.0;
  const double due = anchor_wall_ + static_cast<double>(now - anchor_cycles_) /
                                        (*speed_ * static_cast<double>(board::kSystemHz));
  return std::max(0.0, due - wall);
}

Cycles Pacer::next_tick(Cycles now) const {
  Cycles interval = unlimited_tick_;
  if (step_end_) {
    interval = kMaxTick;
  } else if (speed_) {
    interval = std::clamp(static_cast<Cycles>(static_cast<double>(kPacedTick) * *speed_), Cycles{1},
                          kMaxTick);
  }
  Cycles next = now + interval;
  if (step_end_ && *step_end_ > now) next = std::min(next, *step_end_);
  return next;
}

}  // namespace kestrel::window
