// How the emulated core takes an interrupt in external-interrupt-controller mode.
//
// Unicorn offers no way to raise an interrupt or to write EPC or Cause from outside, so the
// emulator enters a handler the way the hardware does, with a short routine of its own (the
// entry stub) that runs on the core in place of the interrupted instruction, and with a write of
// Status before it:
//
//   Status.EXL  <- 1 (interrupts off, kernel mode, until the handler's prologue clears it)
//   EPC         <- the address of the instruction the interrupt displaced
//   PC          <- EBASE + 0x200 + vector x (IntCtl.VS x 32), the image's vector entry
//
// Status is written through Unicorn's API together with the stub's inputs (Unicorn stores it and
// works out QEMU's execution flags from it, as QEMU's mtc0 does; EXL is one of the bits an mtc0
// writes, and every other bit keeps its value). An mtc0 of Status in the stub would do the same,
// but QEMU ends the translated block after it and leaves its loop of blocks to look for the
// next one, at every interrupt.
//
// The stub reads EBASE and IntCtl from the core itself, so it follows whatever the image's
// start-up configured. It uses only k0 and k1, which belong to exception handlers and which the
// compiled code never holds values in (the handler's own prologue clobbers them the same way).
// Its two inputs, the interrupted address and the vector, come in k0 and k1, which the emulator
// writes before the core goes on at the stub (as registers: two loads from the private area of
// the boot flash page, whose TLB slot in QEMU is the one of RAM's first page, took QEMU's slow
// path at every interrupt, and so did the handler's next access to that page). The image's
// handler then
// saves its context, takes the requested level from Cause.RIPL (coprocessor0.h supplies it:
// QEMU's Cause drops writes to those bits), and returns with eret.
//
// The stub lives in the emulator's private part of the boot flash page (chip_memories.h); its
// instructions are not charged: taking the interrupt costs cost::kInterruptEntry instead.
#pragma once

#include <array>
#include <cstdint>

#include "board/emulator/chip_memories.h"
#include "board/emulator/unicorn_engine.h"

namespace kestrel::board::emulator {

class InterruptEntry {
 public:
  // Physical address of the stub; the core runs it through KSEG1.
  static constexpr std::uint32_t kStub = ChipMemories::kPrivateBase;
  static constexpr std::uint32_t kStubAddress = 0xA0000000u | kStub;

  // Writes the stub into the private area.
  explicit InterruptEntry(ChipMemories& memories);

  // Sets the stub's inputs in `engine`'s core (k0 and k1) and Status.EXL, the core's Status being
  // `status`. With `jump`, the PC too: the core goes on at stub_address(); otherwise the caller
  // runs the core from there.
  static void prepare(UnicornEngine& engine, std::uint32_t interrupted_pc, int vector, std::uint32_t status,
                      bool jump);
  std::uint32_t stub_address() const { return kStubAddress; }

  // The instruction words of the stub, in order.
  static const std::array<std::uint32_t, 11> kCode;
};

}  // namespace kestrel::board::emulator
