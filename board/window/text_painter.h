// Labels in the window, drawn with the firmware's own 5 x 8 font (graphics/glcdfont.h), one
// window unit per font pixel, in cells of 6 x 8 units as the graphics library sets text.
#pragma once

#include <string_view>

#include "board/window/sdl_display.h"

namespace kestrel::window {

class TextPainter {
 public:
  explicit TextPainter(SDL_Renderer* renderer);
  ~TextPainter();
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // Draws `text` with its first cell's top-left corner at (x, y); returns the x after it.
  int draw(int x, int y, std::string_view text, SDL_Color color) const;
  static int width(std::string_view text);

 private:
  SDL_Renderer* renderer_;
  SDL_Texture* glyphs_ = nullptr;  // every glyph side by side, white on transparent
};

}  // namespace kestrel::window
