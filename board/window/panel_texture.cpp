#include "board/window/panel_texture.h"

#include "board/runner/screenshot.h"

namespace kestrel::window {

PanelTexture::PanelTexture(SDL_Renderer* renderer) : renderer_(renderer) {
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                               Layout::kPanelWidth, Layout::kPanelHeight);
  if (texture_ == nullptr) throw DisplayError(SDL_GetError());
  SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
}

PanelTexture::~PanelTexture() { SDL_DestroyTexture(texture_); }

void PanelTexture::update(const board::Ili9341& panel) {
  const runner::SeenPicture picture = runner::seen_picture(panel, board::PanelView::Mounted);
  SDL_UpdateTexture(texture_, nullptr, picture.rgb.data(), picture.width * 3);
}

void PanelTexture::draw(const Rect& where) const {
  const SDL_Rect to{where.x, where.y, where.w, where.h};
  SDL_RenderCopy(renderer_, texture_, nullptr, &to);
}

}  // namespace kestrel::window
