// The panel as mounted (320 x 240), copied from the panel model's frame memory into a texture
// with the same colour conversion as the PNG screenshots (runner::seen_picture), and drawn at
// the window's whole-number scale with nearest-pixel sampling, so that every panel pixel
// becomes a square of identical window pixels.
#pragma once

#include "board/parts/ili9341.h"
#include "board/window/layout.h"
#include "board/window/sdl_display.h"

namespace kestrel::window {

class PanelTexture {
 public:
  explicit PanelTexture(SDL_Renderer* renderer);
  ~PanelTexture();
  PanelTexture(const PanelTexture&) = delete;
  PanelTexture& operator=(const PanelTexture&) = delete;

  // Takes the panel's memory as it is now.
  void update(const board::Ili9341& panel);
  void draw(const Rect& where) const;

 private:
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
};

}  // namespace kestrel::window
