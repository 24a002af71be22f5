// Which source lines of the chip image an ELF run executed: the addresses of the executed
// instructions, mapped through the ELF's DWARF line table (elfutils' libdw).
//
// The recorder is an ExecutionObserver (execution_observer.h): every block the core runs
// counts once for each of its instruction words. A line of the line table is executed when one
// of the instructions its rows cover was; its count is the most any of them ran. Passes of the
// scheduling loop that the emulator skips (idle_loop.h) repeat a pass that ran, so they reach no
// line of their own and are not counted again: which lines ran is exact, counts are of the
// instructions run for real.
//
// The result is written in gcovr's JSON format, so that gcovr reads it with --add-tracefile and
// reports the chip image's lines exactly as it reports the native build's gcov data (the text
// summary per file and the HTML report). Only files under the given folders are kept, named
// relative to the source root, as gcovr names them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "board/emulator/elf_image.h"
#include "board/emulator/execution_observer.h"

namespace kestrel::board::emulator {

class LineCoverage : public ExecutionObserver {
 public:
  struct Line {
    std::string file;  // relative to the source root
    int line = 0;
    std::uint64_t count = 0;
  };

  // Reads the line table of the ELF file at `path` for the files under `root` + one of
  // `folders` ("apps/", ...). Throws ElfError when the file has no line table for them (a chip
  // image built without -g).
  LineCoverage(const std::string& path, const std::string& root, const std::vector<std::string>& folders);

  void on_block(Cycles now, std::uint32_t address, std::uint32_t instructions, Cycles cycles) override;
  void on_interrupt(Cycles, int, std::uint32_t) override {}
  void on_wait(Cycles, bool) override {}
  void on_skipped_passes(Cycles, std::uint64_t, Cycles) override {}

  // Every line of the kept files that has code, with how often it ran, by file and line.
  std::vector<Line> lines() const;
  void write_gcovr_json(std::ostream& out) const;

 private:
  struct Range {
    std::uint32_t begin = 0;  // physical, [begin, end)
    std::uint32_t end = 0;
    int line = 0;  // into lines_
  };
  // The word's place in counts_ (program flash, then boot flash), or kNoSlot.
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  static std::size_t slot(std::uint32_t pa);

  std::vector<Line> table_;    // the kept lines, without counts
  std::vector<Range> ranges_;
  std::vector<std::uint64_t> counts_;  // executions per instruction word
};

}  // namespace kestrel::board::emulator
