// What the static checks read from the chip's machine code: floating-point-unit instructions,
// jumps, and each function's stack frame and calls, from which the deepest stack of an image is
// found.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "elf_file.h"

namespace kestrel::test {

// Coprocessor 1 (the FPU): its operations, the COP1X group and its loads and stores.
bool is_fpu_instruction(uint32_t word);

// The target of a j instruction at address; nullopt for any other instruction.
std::optional<uint32_t> jump_target(uint32_t word, uint32_t address);

// The call graph of an image's functions (symbols of type function with a size). A function's
// frame is the sum of its stack-pointer decrements (addiu $sp, $sp, -n); its callees are the
// functions it reaches with jal and with j (a tail call, counted as if it kept its frame, which
// overestimates). An indirect call (jalr) may reach every function whose address the code or
// the constant data takes, except the start-up's (which calls main and the constructors).
class CallGraph {
 public:
  explicit CallGraph(const ElfFile& elf);

  struct Depth {
    uint32_t bytes = 0;
    std::vector<std::string> path;  // the deepest chain of calls, from the function itself
  };
  // The deepest stack from entering the function. Throws std::runtime_error on recursion or a
  // frame of run-time size, naming the function.
  Depth deepest(const std::string& function) const;

  // Functions with an indirect call, and the functions an indirect call may reach.
  std::set<std::string> indirect_callers() const;
  std::set<std::string> indirect_targets() const;

 private:
  struct Function {
    std::string name;
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t frame = 0;
    bool dynamic_frame = false;
    bool indirect_call = false;
    std::set<size_t> callees;
  };
  std::vector<Function> functions_;
  std::set<size_t> address_taken_;

  std::optional<size_t> function_at(uint32_t address) const;
  Depth deepest(size_t index, std::map<size_t, Depth>& memo, std::vector<size_t>& active) const;
};

}  // namespace kestrel::test
