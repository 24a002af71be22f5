// The DMA controller (DMACON, DMASTAT, DMAADDR) and channel 1's registers.
//
// The controller's ON and SUSPEND bits are kept; the channel's registers are kept as written.
// Transfers are not modelled yet: enabling the channel stops the run with a message.
#pragma once

#include <cstdint>

#include "board/core/board.h"

namespace kestrel::board {

class Dma : public Device {
 public:
  explicit Dma(Board& board);

  std::string_view name() const override { return "DMA"; }
  std::uint32_t read(std::uint32_t pa) override;
  void write(std::uint32_t pa, Op op, std::uint32_t value) override;

  bool suspended() const { return (dmacon_ & (1u << 12)) != 0; }

 private:
  std::uint32_t dmacon_ = 0;
  std::uint32_t channel_[11] = {};
};

}  // namespace kestrel::board
