#include "board/window/sdl_display.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kestrel::window {

namespace {

// SDL's video on a display a person can see. SDL on its own falls back to drivers that draw
// nowhere (offscreen, dummy) when there is no display; a window nobody sees is no window, so
// unless SDL_VIDEODRIVER names a driver, only X11 (DISPLAY) and Wayland (WAYLAND_DISPLAY) are
// tried.
void open_video() {
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (chosen != nullptr && *chosen != '\0') {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      throw DisplayError(std::string("SDL_VIDEODRIVER=") + chosen + ": " + SDL_GetError());
    }
    return;
  }
  std::string reasons;
  const auto attempt = [&reasons](const char* driver, const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
      reasons += std::string(reasons.empty() ? "" : "; ") + variable + " is not set";
      return false;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    reasons += std::string(reasons.empty() ? "" : "; ") + "nothing answers on " + variable + "=" +
               value + " (SDL's " + driver + ": " + SDL_GetError() + ")";
    return false;
  };
  if (attempt("x11", "DISPLAY") || attempt("wayland", "WAYLAND_DISPLAY")) return;
  throw DisplayError(reasons);
}

}  // namespace

SdlDisplay::SdlDisplay(const std::string& title, int width, int height, int scale)
    : width_(width), height_(height), scale_(scale) {
  SDL_SetMainReady();
  // Nearest-pixel scaling, so that the panel's pixels are copied, never blended.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  open_video();
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                             width * scale, height * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (window_ == nullptr) {
    const std::string reason = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw DisplayError(reason);
  }
  // No vsync: presenting must never hold up a run that goes as fast as it can.
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (renderer_ == nullptr) {
    const std::string reason = SDL_GetError();
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw DisplayError(reason);
  }
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_RenderSetScale(renderer_, static_cast<float>(scale_), static_cast<float>(scale_));
}

SdlDisplay::~SdlDisplay() {
  SDL_DestroyRenderer(renderer_);
  SDL_DestroyWindow(window_);
  // SDL's video stays up until the process ends (a run has one window): shutting it down
  // unloads the X and D-Bus libraries it opened, and what they keep for the process would show
  // as leaks from unknown modules in the sanitized builds.
}

void SdlDisplay::resized(int w, int h) {
  scale_ = std::max(1, std::min(w / width_, h / height_));
  SDL_RenderSetScale(renderer_, static_cast<float>(scale_), static_cast<float>(scale_));
}

}  // namespace kestrel::window
