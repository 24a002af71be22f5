// --gdb PORT and --gdb-wait, with --elf: the GDB remote protocol on 127.0.0.1:PORT for the chip's
// image under emulation (board/emulator/gdb_remote.h, gdb_target.h). Part of the --elf option
// (elf_option.cpp), which owns the emulator it debugs.
//
//   --gdb PORT         serve gdb on the loopback interface; 0 takes a free port, whose number is
//                      printed on standard error
//   --gdb-wait[=BOOL]  wait for gdb to attach before the first instruction (the default); with
//                      --gdb-wait=false the run starts at once and gdb may attach at any time
//
// A port out of range or taken is bad input (exit 2). The report is the undebugged run's.
#pragma once

#include <memory>
#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kestrel::board::emulator {
class Emulator;
class GdbServer;
class GdbEmulatorTarget;
}  // namespace kestrel::board::emulator

namespace kestrel::runner {

class Run;

class GdbOption {
 public:
  GdbOption();
  ~GdbOption();
  // Declares the options; they need `elf`.
  void add_to(CLI::App& app, CLI::Option* elf);
  // Listens on the port and attaches to the emulator (InputError for a bad port).
  void before_run(Run& run, board::emulator::Emulator& emulator);
  // Tells gdb the run ended, and detaches before the emulator goes.
  void after_run(Run& run);

 private:
  CLI::Option* option_ = nullptr;
  int port_ = 0;
  bool wait_ = true;
  std::unique_ptr<board::emulator::GdbServer> server_;
  std::unique_ptr<board::emulator::GdbEmulatorTarget> target_;
};

}  // namespace kestrel::runner
