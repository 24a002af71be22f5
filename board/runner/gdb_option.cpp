#include "board/runner/gdb_option.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "board/emulator/gdb_remote.h"
#include "board/emulator/gdb_target.h"
#include "board/runner/errors.h"
#include "board/runner/run.h"

namespace kestrel::runner {

using board::emulator::GdbEmulatorTarget;
using board::emulator::GdbServer;
using board::emulator::GdbServerError;

GdbOption::GdbOption() = default;
GdbOption::~GdbOption() = default;

void GdbOption::add_to(CLI::App& app, CLI::Option* elf) {
  option_ = app.add_option("--gdb", port_,
                           "with --elf: serve gdb on 127.0.0.1:PORT (0: a free port, printed), e.g. "
                           "gdb-multiarch IMAGE.elf -ex 'target remote :PORT'")
                ->type_name("PORT")
                ->needs(elf);
  app.add_flag("--gdb-wait", wait_,
               "with --gdb: wait for gdb to attach before the first instruction (default true; "
               "--gdb-wait=false starts at once)")
      ->needs(option_);
}

void GdbOption::before_run(Run& run, board::emulator::Emulator& emulator) {
  if (option_ == nullptr || option_->count() == 0) return;
  try {
    server_ = std::make_unique<GdbServer>(port_);
  } catch (const GdbServerError& e) {
    throw InputError("--gdb " + std::to_string(port_) + ": " + e.what());
  }
  const std::string where = "127.0.0.1:" + std::to_string(server_->port());
  std::cerr << run.image().name << (wait_ ? ": waiting for gdb on " : ": gdb can attach on ") << where << std::endl;
  target_ = std::make_unique<GdbEmulatorTarget>(emulator, *server_, wait_, [&run] { run.end_now(); });
}

void GdbOption::after_run(Run& run) {
  if (!server_) return;
  target_.reset();
  server_->run_ended(exit_code(run.outcome()));
  server_.reset();
}

}  // namespace kestrel::runner
