#include "board/window/text_painter.h"

#include <cstdint>
#include <vector>

#include "board/window/layout.h"
#include "glcdfont.h"

namespace kestrel::window {
namespace {

constexpr int kGlyphs = 255;
constexpr int kColumns = 5;
constexpr int kRows = 8;

}  // namespace

TextPainter::TextPainter(SDL_Renderer* renderer) : renderer_(renderer) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kGlyphs * kColumns * kRows), 0);
  for (int c = 0; c < kGlyphs; ++c) {
    for (int col = 0; col < kColumns; ++col) {
      const std::uint8_t bits = font[c * kColumns + col];
      for (int row = 0; row < kRows; ++row) {
        if ((bits >> row) & 1) {
          pixels[static_cast<std::size_t>(row * kGlyphs * kColumns + c * kColumns + col)] = 0xFFFFFFFFu;
        }
      }
    }
  }
  glyphs_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                              kGlyphs * kColumns, kRows);
  if (glyphs_ == nullptr) throw DisplayError(SDL_GetError());
  SDL_UpdateTexture(glyphs_, nullptr, pixels.data(), kGlyphs * kColumns * 4);
  SDL_SetTextureBlendMode(glyphs_, SDL_BLENDMODE_BLEND);
}

TextPainter::~TextPainter() { SDL_DestroyTexture(glyphs_); }

int TextPainter::width(std::string_view text) {
  return static_cast<int>(text.size()) * Layout::kCharWidth;
}

int TextPainter::draw(int x, int y, std::string_view text, SDL_Color color) const {
  SDL_SetTextureColorMod(glyphs_, color.r, color.g, color.b);
  SDL_SetTextureAlphaMod(glyphs_, color.a);
  for (char ch : text) {
    const int code = static_cast<unsigned char>(ch);
    if (code < kGlyphs && ch != ' ') {
      const SDL_Rect from{code * kColumns, 0, kColumns, kRows};
      const SDL_Rect to{x, y, kColumns, kRows};
      SDL_RenderCopy(renderer_, glyphs_, &from, &to);
    }
    x += Layout::kCharWidth;
  }
  return x;
}

}  // namespace kestrel::window
