// The emulated core as gdb's target (gdb_remote.h): the run stops for gdb and goes on when gdb
// resumes it (Emulator::set_debugger).
//
//   registers    the general registers, HI, LO, PC and CP0 Status from the core. Unicorn gives
//                no access to BadVAddr, Cause and EPC, so a routine of the emulator's own, in
//                the private part of the boot flash page (chip_memories.h), reads them with
//                mfc0 into k0 and k1 while the core is stopped; k0, k1 and the PC are put back.
//                Cause is as the image reads it (RIPL and TI from the board, coprocessor0.h).
//                gdb's MIPS register set has no EPC: `monitor cp0` prints it
//   memory       RAM and flash from the chip's memories, at their KSEG0 and KSEG1 addresses;
//                registers (0xBF800000..) through Bus::peek, so that gdb's view of them pops no
//                FIFO and lets no time pass. gdb writes RAM, and registers a word at a time
//                (through the bus, as the device's own write); flash is written only by its
//                programmer
//   breakpoints  a code hook at the address: the core stops before the instruction; software
//                and hardware breakpoints are the same
//   step         a code hook on every instruction, for the step only: the core stops before the
//                next instruction after the current one and its delay slot, which may be a
//                handler's vector entry when an interrupt is taken on the way
//   Ctrl-C       Emulator::request_stop: the core stops at the start of its next block
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "board/emulator/emulator.h"
#include "board/emulator/gdb_remote.h"

namespace kestrel::board::emulator {

class GdbEmulatorTarget final : public GdbTarget, public Debugger {
 public:
  // Debugs `emulator`'s run for the gdb that `server` serves. With `wait`, the run waits for gdb
  // to attach before the first instruction; `on_kill` ends the run when gdb kills it.
  GdbEmulatorTarget(Emulator& emulator, GdbServer& server, bool wait, std::function<void()> on_kill);
  ~GdbEmulatorTarget() override;
  GdbEmulatorTarget(const GdbEmulatorTarget&) = delete;
  GdbEmulatorTarget& operator=(const GdbEmulatorTarget&) = delete;

  // Debugger
  void stopped(Stop why) override;

  // GdbTarget
  std::uint32_t read_register(int n) override;
  bool write_register(int n, std::uint32_t value) override;
  std::size_t read_memory(std::uint32_t address, std::uint8_t* out, std::size_t length) override;
  bool write_memory(std::uint32_t address, const std::uint8_t* bytes, std::size_t length) override;
  bool set_breakpoint(std::uint32_t address, bool on) override;
  void detach() override;
  void kill() override;
  std::string monitor(const std::string& command) override;

 private:
  static void on_breakpoint(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void on_step(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
  void begin_step();
  void end_step();
  struct Cp0 {
    std::uint32_t cause, epc, bad_vaddr;
  };
  // CP0 Cause, EPC and BadVAddr, read once per stop.
  const Cp0& cp0();

  Emulator& emulator_;
  GdbServer& server_;
  bool wait_;
  std::function<void()> on_kill_;
  std::map<std::uint32_t, uc_hook> breakpoints_;
  std::optional<Cp0> cp0_;
  // The step under way: the hook, where it began, and the last instruction it let run.
  uc_hook step_hook_ = 0;
  bool stepping_ = false;
  std::uint32_t step_from_ = 0;
  bool step_started_ = false;
  std::uint32_t last_ = 0;
  bool last_had_delay_slot_ = false;
};

}  // namespace kestrel::board::emulator
