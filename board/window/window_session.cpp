#include "board/window/window_session.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <thread>

#include "board/parts/touch_panel.h"
#include "board/runner/run.h"

namespace kestrel::window {
namespace {

std::atomic<int> g_interrupts{0};
extern "C" void on_interrupt(int) { g_interrupts.fetch_add(1); }

std::string window_title(const runner::Run& run) { return "Kestrel: " + run.image().name; }

}  // namespace

WindowSession::WindowSession(runner::Run& run, const WindowSettings& settings)
    : run_(run),
      board_(run.board()),
      display_(window_title(run), Layout::kWidth, Layout::kHeight, settings.scale),
      pacer_(settings.speed),
      controls_(run.board()),
      pwm_(run.board()),
      touch_(run.board(), run.board().find_part<board::TouchPanel>()),
      view_(display_, run.board(), controls_, pwm_, touch_),
      tick_([this] { tick(); }),
      wall_origin_(std::chrono::steady_clock::now()) {
  if (settings.paused) pacer_.pause();
}

WindowSession::~WindowSession() { std::signal(SIGINT, SIG_DFL); }

void WindowSession::start() {
  g_interrupts = 0;
  std::signal(SIGINT, on_interrupt);
  board_.scheduler().schedule(tick_, board_.now());
}

void WindowSession::stop() { board_.scheduler().cancel(tick_); }

double WindowSession::wall() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_origin_).count();
}

void WindowSession::tick() {
  const board::Cycles now = board_.now();
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event);
  pacer_.on_tick(now, wall());
  pwm_.refresh();
  if (pacer_.paused() && !pacer_.step_end()) dirty_ = true;  // show where it stopped

  // Wait as the pacer asks, drawing and listening meanwhile. Input that arrives while waiting
  // is applied at this tick's cycle, the moment the run is at.
  for (;;) {
    if (quit_ || g_interrupts != 0) break;
    const bool holding = pacer_.paused() && !pacer_.step_end();
    const double wait = holding ? 1.0 / kFrameRate : pacer_.wait(now, wall());
    if (wait <= 0.0) break;
    draw(false);
    const double slice = std::min(wait, 1.0 / kFrameRate);
    if (slice >= 0.002) {
      if (SDL_WaitEventTimeout(&event, static_cast<int>(slice * 1000.0))) {
        handle(event);
        while (SDL_PollEvent(&event)) handle(event);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(slice));
    }
  }
  draw(false);
  if (quit_ || g_interrupts != 0) {
    run_.end_now();
    return;
  }
  board_.scheduler().schedule(tick_, pacer_.next_tick(now));
}

void WindowSession::draw(bool force) {
  const double at = wall();
  if (!force && !dirty_ && at - last_frame_ < 1.0 / kFrameRate) return;
  last_frame_ = at;
  dirty_ = false;
  view_.draw(pacer_);
}

void WindowSession::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT: quit_ = true; break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) quit_ = true;
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        display_.resized(event.window.data1, event.window.data2);
      }
      dirty_ = true;
      break;
    case SDL_KEYDOWN: key(event.key); break;
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button == SDL_BUTTON_LEFT) mouse_down(event.button.x, event.button.y);
      break;
    case SDL_MOUSEMOTION: mouse_move(event.motion.x, event.motion.y); break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT) mouse_up();
      break;
    default: break;
  }
}

void WindowSession::press(Button button) {
  const board::Cycles now = board_.now();
  const double at = wall();
  switch (button) {
    case Button::Pause: pacer_.toggle_pause(now, at); break;
    case Button::Step: pacer_.step(now); break;
    case Button::ShorterStep: pacer_.smaller_step(); break;
    case Button::LongerStep: pacer_.larger_step(); break;
    case Button::Slower: pacer_.slower(now, at); break;
    case Button::Faster: pacer_.faster(now, at); break;
    case Button::RealTime: pacer_.real_time(now, at); break;
    case Button::Unlimited: pacer_.set_speed(std::nullopt, now, at); break;
    case Button::Quit: quit_ = true; break;
  }
  dirty_ = true;
}

void WindowSession::key(const SDL_KeyboardEvent& event) {
  const SDL_Keycode sym = event.keysym.sym;
  const bool shift = (event.keysym.mod & KMOD_SHIFT) != 0;
  // Pacing keys act once per press; the controls' keys repeat while held.
  if (event.repeat == 0) {
    switch (sym) {
      case SDLK_SPACE: return press(Button::Pause);
      case SDLK_n:
      case SDLK_PERIOD: return press(Button::Step);
      case SDLK_LEFTBRACKET: return press(Button::ShorterStep);
      case SDLK_RIGHTBRACKET: return press(Button::LongerStep);
      case SDLK_MINUS:
      case SDLK_KP_MINUS: return press(Button::Slower);
      case SDLK_EQUALS:
      case SDLK_PLUS:
      case SDLK_KP_PLUS: return press(Button::Faster);
      case SDLK_1:
      case SDLK_KP_1: return press(Button::RealTime);
      case SDLK_m: return press(Button::Unlimited);
      case SDLK_ESCAPE: return press(Button::Quit);
      default: break;
    }
  }
  if (sym >= SDLK_a && sym <= SDLK_z) {
    if (controls_.key(static_cast<char>(sym), shift)) dirty_ = true;
  }
}

void WindowSession::mouse_down(int x, int y) {
  const double ux = display_.to_units(x);
  const double uy = display_.to_units(y);
  const int ix = static_cast<int>(ux);
  const int iy = static_cast<int>(uy);
  const Layout layout = view_.layout();
  if (const auto point = Layout::panel_point(ux, uy)) {
    touch_.down(point);
  } else if (const auto slider = layout.slider_at(ix, iy)) {
    dragging_ = *slider;
    mouse_move(x, y);
  } else if (const auto button = layout.button_at(ix, iy, pacer_.paused(), pacer_.step_size_text())) {
    press(*button);
  }
  dirty_ = true;
}

void WindowSession::mouse_move(int x, int y) {
  const double ux = display_.to_units(x);
  const double uy = display_.to_units(y);
  if (dragging_) {
    const Rect track = view_.layout().slider(*dragging_);
    controls_.controls()[static_cast<std::size_t>(*dragging_)]->set_fraction((ux - track.x) / track.w);
    dirty_ = true;
    return;
  }
  if (touch_.pressed()) {
    touch_.move(Layout::panel_point(ux, uy));
    dirty_ = true;
  }
}

void WindowSession::mouse_up() {
  dragging_.reset();
  if (touch_.pressed()) {
    touch_.up();
    dirty_ = true;
  }
}

}  // namespace kestrel::window
