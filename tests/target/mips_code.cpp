#include "mips_code.h"

#include <algorithm>
#include <stdexcept>

namespace kestrel::test {
namespace {

constexpr unsigned kSp = 29;

unsigned opcode(uint32_t w) { return w >> 26; }
unsigned rs(uint32_t w) { return (w >> 21) & 31; }
unsigned rt(uint32_t w) { return (w >> 16) & 31; }
unsigned rd(uint32_t w) { return (w >> 11) & 31; }
unsigned funct(uint32_t w) { return w & 63; }
int32_t simm(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }

constexpr unsigned kSpecial = 0x00, kJ = 0x02, kJal = 0x03, kAddiu = 0x09, kOri = 0x0D, kLui = 0x0F;
constexpr unsigned kFunctJalr = 0x09, kFunctSubu = 0x23;

}  // namespace

bool is_fpu_instruction(uint32_t word) {
  switch (opcode(word)) {
    case 0x11:  // COP1
    case 0x13:  // COP1X
    case 0x31:  // LWC1
    case 0x35:  // LDC1
    case 0x39:  // SWC1
    case 0x3D:  // SDC1
      return true;
    default:
      return false;
  }
}

std::optional<uint32_t> jump_target(uint32_t word, uint32_t address) {
  if (opcode(word) != kJ) return std::nullopt;
  return ((address + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
}

CallGraph::CallGraph(const ElfFile& elf) {
  for (const ElfSymbol& s : elf.symbols()) {
    if (s.type == kSttFunc && s.size > 0 && s.section != kShnUndef) {
      functions_.push_back({s.name, s.value, s.size, 0, false, false, {}});
    }
  }
  std::sort(functions_.begin(), functions_.end(),
            [](const Function& a, const Function& b) { return a.start < b.start; });

  for (Function& f : functions_) {
    std::vector<uint32_t> code;
    for (uint32_t a = f.start; a < f.start + f.size; a += 4) code.push_back(elf.word_at(a).value_or(0));
    for (size_t i = 0; i < code.size(); ++i) {
      const uint32_t w = code[i];
      const uint32_t address = f.start + static_cast<uint32_t>(i) * 4;
      if (opcode(w) == kAddiu && rs(w) == kSp && rt(w) == kSp && simm(w) < 0) {
        f.frame += static_cast<uint32_t>(-simm(w));
      } else if (opcode(w) == kSpecial && funct(w) == kFunctSubu && rd(w) == kSp) {
        f.dynamic_frame = true;
      } else if (opcode(w) == kSpecial && funct(w) == kFunctJalr) {
        f.indirect_call = true;
      } else if (opcode(w) == kJal || opcode(w) == kJ) {
        const uint32_t target = ((address + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
        const auto callee = function_at(target);
        // A j inside the function is a loop or branch, not a call.
        if (callee && !(opcode(w) == kJ && functions_[*callee].name == f.name)) f.callees.insert(*callee);
      } else if (opcode(w) == kLui && f.name != "_reset") {
        // An address built by lui and addiu/ori in the instructions that follow.
        for (size_t k = i + 1; k < code.size() && k <= i + 16; ++k) {
          const uint32_t v = code[k];
          uint32_t value = 0;
          if (opcode(v) == kAddiu && rs(v) == rt(w)) {
            value = ((w & 0xFFFFu) << 16) + static_cast<uint32_t>(simm(v));
          } else if (opcode(v) == kOri && rs(v) == rt(w)) {
            value = ((w & 0xFFFFu) << 16) | (v & 0xFFFFu);
          } else {
            continue;
          }
          const auto taken = function_at(value);
          if (taken && functions_[*taken].start == value) address_taken_.insert(*taken);
        }
      }
    }
  }
  // Function addresses in constant data and initialised data (tables of handlers, constructors).
  for (const ElfSection& s : elf.sections()) {
    if (!(s.flags & kShfAlloc) || (s.flags & kShfExecinstr) || s.type == kShtNobits) continue;
    for (uint32_t w : elf.words(s)) {
      const auto taken = function_at(w);
      if (taken && functions_[*taken].start == w) address_taken_.insert(*taken);
    }
  }
}

std::optional<size_t> CallGraph::function_at(uint32_t address) const {
  for (size_t i = 0; i < functions_.size(); ++i) {
    if (address >= functions_[i].start && address < functions_[i].start + functions_[i].size) return i;
  }
  return std::nullopt;
}

CallGraph::Depth CallGraph::deepest(const std::string& function) const {
  for (size_t i = 0; i < functions_.size(); ++i) {
    if (functions_[i].name == function) {
      std::map<size_t, Depth> memo;
      std::vector<size_t> active;
      return deepest(i, memo, active);
    }
  }
  throw std::runtime_error("no function " + function + " in the image");
}

CallGraph::Depth CallGraph::deepest(size_t index, std::map<size_t, Depth>& memo,
                                    std::vector<size_t>& active) const {
  if (const auto it = memo.find(index); it != memo.end()) return it->second;
  const Function& f = functions_[index];
  if (std::find(active.begin(), active.end(), index) != active.end()) {
    throw std::runtime_error("recursion through " + f.name + ": the stack depth has no bound");
  }
  if (f.dynamic_frame) throw std::runtime_error(f.name + " has a stack frame of run-time size");
  active.push_back(index);
  std::set<size_t> callees = f.callees;
  if (f.indirect_call) callees.insert(address_taken_.begin(), address_taken_.end());
  Depth best;
  for (size_t callee : callees) {
    Depth d = deepest(callee, memo, active);
    if (d.bytes > best.bytes || best.path.empty()) best = d;
  }
  active.pop_back();
  Depth result;
  result.bytes = f.frame + best.bytes;
  result.path.push_back(f.name);
  result.path.insert(result.path.end(), best.path.begin(), best.path.end());
  memo[index] = result;
  return result;
}

std::set<std::string> CallGraph::indirect_callers() const {
  std::set<std::string> names;
  for (const Function& f : functions_) {
    if (f.indirect_call) names.insert(f.name);
  }
  return names;
}

std::set<std::string> CallGraph::indirect_targets() const {
  std::set<std::string> names;
  for (size_t i : address_taken_) names.insert(functions_[i].name);
  return names;
}

}  // namespace kestrel::test
