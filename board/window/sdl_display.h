// The window itself: SDL's video subsystem, one resizable window and its renderer, drawn at a
// whole-number scale of the layout (layout.h).
//
// Opening fails with DisplayError, carrying SDL's reason, where no display can be reached (no
// DISPLAY, an X server that refuses the connection). Resizing the window picks the largest
// whole scale that fits, at least 1; drawing stays anchored at the top-left corner.
#pragma once

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <stdexcept>
#include <string>

namespace kestrel::window {

struct DisplayError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SdlDisplay {
 public:
  // A window of width x height layout units at `scale` window pixels per unit.
  SdlDisplay(const std::string& title, int width, int height, int scale);
  ~SdlDisplay();
  SdlDisplay(const SdlDisplay&) = delete;
  SdlDisplay& operator=(const SdlDisplay&) = delete;

  SDL_Renderer* renderer() const { return renderer_; }
  SDL_Window* window() const { return window_; }
  int scale() const { return scale_; }
  // The window's size changed to w x h pixels.
  void resized(int w, int h);
  // A window pixel position in layout units (the pixel's centre).
  double to_units(int pixel) const { return (pixel + 0.5) / scale_; }

 private:
  int width_;
  int height_;
  int scale_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

}  // namespace kestrel::window
