// Peripheral library: input capture, over the IC1 registers.
#include "platform.h"

namespace {

constexpr uint32_t kIcbne = IC1CONbits.ICBNE.mask;  // the capture FIFO is not empty

}  // namespace

extern "C" void ReadCapture1(int32_t* buffer) {
  while (static_cast<uint32_t>(IC1CON) & kIcbne) {
    *buffer++ = static_cast<int32_t>(static_cast<uint32_t>(IC1BUF));
  }
}
