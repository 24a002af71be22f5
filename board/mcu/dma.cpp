#include "board/mcu/dma.h"

namespace kestrel::board {
namespace {

constexpr std::uint32_t kDmacon = 0x1F883000u;
constexpr std::uint32_t kDmastat = 0x1F883010u;
constexpr std::uint32_t kDmaaddr = 0x1F883020u;
constexpr std::uint32_t kChannel1 = 0x1F883120u;  // DCH1CON .. DCH1DAT, 0x10 apart
constexpr std::uint32_t kChannelEnable = 1u << 7;  // DCH1CON.CHEN

}  // namespace

Dma::Dma(Board& board) {
  for (std::uint32_t pa : {kDmacon, kDmastat, kDmaaddr}) board.bus().claim(*this, pa);
  for (std::uint32_t i = 0; i < 11; ++i) board.bus().claim(*this, kChannel1 + 0x10 * i);
}

std::uint32_t Dma::read(std::uint32_t pa) {
  if (pa == kDmacon) return dmacon_;
  if (pa == kDmastat || pa == kDmaaddr) return 0;
  return channel_[(pa - kChannel1) / 0x10];
}

void Dma::write(std::uint32_t pa, Op op, std::uint32_t value) {
  if (pa == kDmacon) {
    dmacon_ = apply_masked(op, dmacon_, value, 0x9000u);  // ON, SUSPEND
    return;
  }
  if (pa == kDmastat || pa == kDmaaddr) return;
  auto& reg = channel_[(pa - kChannel1) / 0x10];
  reg = apply(op, reg, value);
  if (pa == kChannel1 && (reg & kChannelEnable)) {
    throw BoardError("DMA channel 1 enabled, but DMA transfers are not modelled yet");
  }
}

KESTREL_MCU_DEVICE(50, Dma);

}  // namespace kestrel::board
