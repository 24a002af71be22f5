#include "board/emulator/profiler.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "board/core/scheduler.h"
#include "board/emulator/chip_memory.h"
#include "board/emulator/emulator.h"

namespace kestrel::board::emulator {
namespace {

constexpr std::size_t kRecent = 8192;
// Deeper than this, a call replaces the frame on top: the images nest a dozen deep at most, so
// only a stack whose returns were missed grows this far.
constexpr std::size_t kDeepest = 512;
// The return address of the first frame: no block starts at an unaligned address.
constexpr std::uint32_t kNoReturn = 0xFFFFFFFFu;

std::string demangled(const std::string& symbol) {
  int status = 0;
  char* text = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return symbol;
  std::string name(text);
  std::free(text);
  return name;
}

// "tft_fillRect(short, short, short, short, unsigned short)" -> "tft_fillRect".
std::string without_parameters(const std::string& name) {
  std::string text = name;
  if (text.size() > 6 && text.compare(text.size() - 6, 6, " const") == 0) text.resize(text.size() - 6);
  if (text.empty() || text.back() != ')') return name;
  int depth = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    if (text[i] == ')') ++depth;
    if (text[i] == '(' && --depth == 0) return i == 0 ? name : text.substr(0, i);
  }
  return name;
}

std::string percent(Cycles part, Cycles whole) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// Cycles as microseconds, exactly: the system clock is a whole number of MHz.
std::string micros(Cycles cycles) {
  static_assert(kSystemHz % 1'000'000 == 0);
  constexpr Cycles kPerMicro = kSystemHz / 1'000'000;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(cycles / kPerMicro),
                static_cast<unsigned long long>((cycles % kPerMicro) * 1000 / kPerMicro));
  return text;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

Profiler::Profiler(const ElfImage& image, std::function<std::uint32_t()> return_address, Cycles start)
    : return_address_(std::move(return_address)), start_(start), last_(start), image_name_(image.name()) {
  const auto& functions = image.functions();
  // Names without their parameters, unless two functions would share one.
  std::vector<std::string> full;
  std::map<std::string, std::set<std::uint32_t>> addresses;
  for (const ElfFunction& f : functions) {
    full.push_back(demangled(f.name));
    names_.push_back(without_parameters(full.back()));
    addresses[names_.back()].insert(f.address);
  }
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (addresses[names_[i]].size() > 1) names_[i] = full[i];
  }
  std::map<std::string, std::set<std::uint32_t>> still;
  for (std::size_t i = 0; i < names_.size(); ++i) still[names_[i]].insert(functions[i].address);
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (still[names_[i]].size() > 1) {
      char at[16];
      std::snprintf(at, sizeof at, "@0x%08X", functions[i].address);
      names_[i] += at;
    }
  }

  flash_entries_.assign(kProgramFlash.size / 4, 0);
  boot_entries_.assign(kBootFlash.size / 4, 0);
  for (std::size_t i = 0; i < functions.size(); ++i) {
    const std::uint32_t address = functions[i].address;
    if ((address & 3u) != 0) continue;
    const std::uint32_t pa = address & 0x1FFFFFFFu;
    const int id = static_cast<int>(i);
    if (kProgramFlash.contains(pa, 4)) {
      int& slot = flash_entries_[(pa - kProgramFlash.base) / 4];
      if (slot == 0) slot = id + 1;
    } else if (kBootFlash.contains(pa, 4)) {
      int& slot = boot_entries_[(pa - kBootFlash.base) / 4];
      if (slot == 0) slot = id + 1;
    } else if (std::none_of(other_entries_.begin(), other_entries_.end(),
                            [&](const auto& entry) { return entry.first == address; })) {
      other_entries_.emplace_back(address, id);
    }
    if (functions[i].name == "main" && main_ < 0) main_ = id;
  }
  std::sort(other_entries_.begin(), other_entries_.end());
  wait_ = pseudo("(wait)");
  sleep_ = pseudo("(sleep)");
  recent_.resize(kRecent);

  // The context the run starts in; its root is the first function entered.
  roots_.push_back(new_node(-1, -1));
  Frame first;
  first.node = roots_.back();
  first.return_address = kNoReturn;
  first.resolved = false;
  first.began = start;
  frames_.push_back(first);
}

Profiler::Profiler(const ElfImage& image, Emulator& emulator, Cycles start)
    : Profiler(image, [&emulator] { return emulator.engine().gpr(31); }, start) {
  emulator.add_observer(this);
}

int Profiler::pseudo(const std::string& name) {
  names_.push_back(name);
  return static_cast<int>(names_.size() - 1);
}

int Profiler::new_node(int function, int parent) {
  Node node;
  node.function = function;
  node.parent = parent;
  nodes_.push_back(std::move(node));
  return static_cast<int>(nodes_.size() - 1);
}

int Profiler::child(int node, int function) {
  for (const auto& [f, n] : nodes_[static_cast<std::size_t>(node)].children) {
    if (f == function) return n;
  }
  const int created = new_node(function, node);
  nodes_[static_cast<std::size_t>(node)].children.emplace_back(function, created);
  return created;
}

int Profiler::function_at(std::uint32_t address) const {
  const std::uint32_t pa = address & 0x1FFFFFFFu;
  if (pa - kProgramFlash.base < kProgramFlash.size) return flash_entries_[(pa - kProgramFlash.base) / 4] - 1;
  if (pa - kBootFlash.base < kBootFlash.size) return boot_entries_[(pa - kBootFlash.base) / 4] - 1;
  const auto it = std::lower_bound(other_entries_.begin(), other_entries_.end(), std::make_pair(address, -1));
  return it != other_entries_.end() && it->first == address ? it->second : -1;
}

// --- what the core does ----------------------------------------------------------------------

void Profiler::attribute(Cycles at, int node, Cycles cycles, std::uint64_t calls, std::uint64_t instructions) {
  Node& n = nodes_[static_cast<std::size_t>(node)];
  n.self += cycles;
  n.calls += calls;
  n.instructions += instructions;
  recent_[recent_next_] = Attribution{at, node, cycles, calls, instructions};
  if (++recent_next_ == kRecent) {
    recent_next_ = 0;
    recent_full_ = true;
  }
}

void Profiler::charge(Cycles now) {
  if (now <= last_ || frames_.empty()) return;
  const Cycles cycles = now - last_;
  attribute(last_, waiting_ >= 0 ? waiting_ : frames_.back().node, cycles, 0, 0);
  if (interrupt_ >= 0) frames_[static_cast<std::size_t>(interrupt_)].context_cycles += cycles;
  last_ = now;
}

void Profiler::on_block(Cycles now, std::uint32_t address, std::uint32_t instructions, Cycles) {
  charge(now);
  end_wait(now);
  while (frames_.size() > 1 && frames_.back().return_address == address) pop(now);
  if (const int function = function_at(address); function >= 0) enter(function, now);
  attribute(now, frames_.back().node, 0, 0, instructions);
}

void Profiler::enter(int function, Cycles now) {
  Frame& top = frames_.back();
  if (!top.resolved) {
    top.resolved = true;
    Node& root = nodes_[static_cast<std::size_t>(top.node)];
    if (root.function < 0) root.function = function;
    if (root.function == function) {
      if (!top.interrupt) attribute(now, top.node, 0, 1, 0);  // a handler's runs count its calls
      return;
    }
  }
  const std::uint32_t return_address = return_address_();
  const bool tail_call = return_address == top.return_address && !top.interrupt && frames_.size() > 1;
  if (tail_call || frames_.size() >= kDeepest) {
    const std::uint32_t returns_to = top.return_address;
    pop(now);
    push(function, returns_to, now);
    return;
  }
  push(function, return_address, now);
}

void Profiler::push(int function, std::uint32_t return_address, Cycles now) {
  const int parent = frames_.back().node;
  Frame frame;
  frame.node = child(parent, function);
  frame.return_address = return_address;
  frame.began = now;
  frame.traced = tracing_ && main_ >= 0 && nodes_[static_cast<std::size_t>(parent)].function == main_ &&
                 interrupt_ < 0;
  frames_.push_back(frame);
  attribute(now, frame.node, 0, 1, 0);
}

void Profiler::pop(Cycles now) {
  const Frame frame = frames_.back();
  frames_.pop_back();
  if (frame.traced) trace_call(frame.node, frame.began, now);
  if (frame.interrupt) {
    interrupt_ = frame.outer_interrupt;
    Node& root = nodes_[static_cast<std::size_t>(frame.node)];
    root.longest_run = std::max(root.longest_run, frame.context_cycles);
    if (tracing_) {
      trace_.push_back({Track::kInterrupts, frame.node, frame.began, now, static_cast<std::uint64_t>(root.vector)});
    }
  }
}

void Profiler::on_interrupt(Cycles now, int vector, std::uint32_t resume) {
  charge(now);
  end_wait(now);
  int root = -1;
  for (int r : roots_) {
    if (nodes_[static_cast<std::size_t>(r)].vector == vector) root = r;
  }
  if (root < 0) {
    root = new_node(-1, -1);
    nodes_[static_cast<std::size_t>(root)].vector = vector;
    roots_.push_back(root);
  }
  Frame frame;
  frame.node = root;
  frame.return_address = resume;
  frame.resolved = false;
  frame.interrupt = true;
  frame.outer_interrupt = interrupt_;
  frame.began = now;
  frames_.push_back(frame);
  interrupt_ = static_cast<int>(frames_.size() - 1);
  ++nodes_[static_cast<std::size_t>(root)].runs;
  attribute(now, root, 0, 1, 0);
}

void Profiler::end_wait(Cycles now) {
  if (waiting_ < 0) return;
  if (tracing_) trace_.push_back({Track::kCore, waiting_, wait_began_, now});
  waiting_ = -1;
}

void Profiler::on_wait(Cycles now, bool sleep) {
  charge(now);
  waiting_ = child(frames_.back().node, sleep ? sleep_ : wait_);
  wait_began_ = now;
  attribute(now, waiting_, 0, 1, 0);
}

void Profiler::on_skipped_passes(Cycles now, std::uint64_t passes, Cycles cycles_per_pass) {
  charge(now);
  // The pass that just ended, [now - cycles_per_pass, now), happens `passes` times more.
  const Cycles from = now - std::min(now, cycles_per_pass);
  const std::size_t kept = recent_full_ ? kRecent : recent_next_;
  Cycles covered = 0;
  for (std::size_t k = 0; k < kept; ++k) {
    const Attribution& a = recent_[(recent_next_ + kRecent - 1 - k) % kRecent];
    if (a.at < from) break;
    Node& n = nodes_[static_cast<std::size_t>(a.node)];
    n.self += a.cycles * passes;
    n.calls += a.calls * passes;
    n.instructions += a.instructions * passes;
    covered += a.cycles;
  }
  // A pass longer than the attributions kept: the rest goes to where the pass ends.
  if (covered < cycles_per_pass) nodes_[static_cast<std::size_t>(frames_.back().node)].self += (cycles_per_pass - covered) * passes;
  const Cycles skipped = passes * cycles_per_pass;
  if (tracing_) {
    if (!polling_) polling_began_ = now;
    polling_ = true;
    polling_passes_ += passes;
  }
  last_ = now + skipped;
}

void Profiler::finish(Cycles now) {
  charge(now);
  end_wait(now);
  while (!frames_.empty()) pop(now);
  end_polling(now);
}

void Profiler::trace_call(int node, Cycles began, Cycles now) {
  if (now - began < kLongCall) {
    if (!polling_) polling_began_ = began;
    polling_ = true;
    ++polling_calls_;
    return;
  }
  end_polling(began);
  trace_.push_back({Track::kThreads, node, began, now, 0});
}

void Profiler::end_polling(Cycles now) {
  if (!polling_) return;
  trace_.push_back({Track::kThreads, kPolling, polling_began_, now, polling_calls_, polling_passes_});
  polling_ = false;
  polling_calls_ = 0;
  polling_passes_ = 0;
}

// --- results ---------------------------------------------------------------------------------

std::string Profiler::path(int node) const {
  std::vector<int> chain;
  for (int n = node; n >= 0; n = nodes_[static_cast<std::size_t>(n)].parent) chain.push_back(n);
  std::string text;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!text.empty()) text += ';';
    text += label(*it);
  }
  return text;
}

std::string Profiler::label(int node) const {
  if (node == kPolling) return "(scheduling loop)";
  const Node& n = nodes_[static_cast<std::size_t>(node)];
  if (n.function >= 0) return names_[static_cast<std::size_t>(n.function)];
  return n.vector >= 0 ? "(vector " + std::to_string(n.vector) + ")" : "(start)";
}

std::vector<Cycles> Profiler::subtree_cycles() const {
  // Children are created after their parents, so one pass from the end sums every subtree.
  std::vector<Cycles> total(nodes_.size());
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    total[i] += nodes_[i].self;
    if (nodes_[i].parent >= 0) total[static_cast<std::size_t>(nodes_[i].parent)] += total[i];
  }
  return total;
}

std::vector<FunctionProfile> Profiler::functions() const {
  const std::vector<Cycles> total = subtree_cycles();
  std::map<std::string, FunctionProfile> by_name;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    const std::string name = label(static_cast<int>(i));
    FunctionProfile& f = by_name[name];
    f.name = name;
    f.calls += n.calls;
    f.instructions += n.instructions;
    f.exclusive += n.self;
    // Inclusive once per stack: not again inside a call of the same function (recursion).
    bool nested = false;
    for (int a = n.parent; a >= 0 && !nested; a = nodes_[static_cast<std::size_t>(a)].parent) {
      nested = label(a) == name;
    }
    if (!nested) f.inclusive += total[i];
  }
  std::vector<FunctionProfile> list;
  for (auto& [name, f] : by_name) {
    if (f.calls != 0 || f.inclusive != 0 || f.instructions != 0) list.push_back(std::move(f));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const FunctionProfile& a, const FunctionProfile& b) { return a.exclusive > b.exclusive; });
  return list;
}

std::vector<HandlerProfile> Profiler::handlers() const {
  const std::vector<Cycles> total = subtree_cycles();
  std::vector<HandlerProfile> list;
  for (int r : roots_) {
    const Node& n = nodes_[static_cast<std::size_t>(r)];
    if (n.vector < 0) continue;
    list.push_back({label(r), n.vector, n.runs, total[static_cast<std::size_t>(r)], n.longest_run});
  }
  std::sort(list.begin(), list.end(), [](const HandlerProfile& a, const HandlerProfile& b) { return a.vector < b.vector; });
  return list;
}

std::vector<std::pair<std::string, Cycles>> Profiler::folded() const {
  std::map<std::string, Cycles> stacks;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].self != 0) stacks[path(static_cast<int>(i))] += nodes_[i].self;
  }
  return {stacks.begin(), stacks.end()};
}

void Profiler::write_table(std::ostream& out) const {
  const Cycles whole = total();
  Cycles in_handlers = 0, waiting = 0, sleeping = 0;
  for (const HandlerProfile& h : handlers()) in_handlers += h.cycles;
  for (const Node& n : nodes_) {
    if (n.function == wait_) waiting += n.self;
    if (n.function == sleep_) sleeping += n.self;
  }
  char line[640];
  out << "Profile of " << image_name_ << ": " << whole << " cycles, " << micros(whole) << " us of simulated time\n";
  out << "  in interrupt handlers " << percent(in_handlers, whole) << " %, waiting " << percent(waiting, whole)
      << " %, sleeping " << percent(sleeping, whole) << " %\n";
  out << "  inclusive: in the function and what it called, without the handlers that interrupted it\n\n";
  std::snprintf(line, sizeof line, "%12s %14s %14s %7s %14s %7s  %s\n", "calls", "instructions", "inclusive", "%",
                "exclusive", "%", "function");
  out << line;
  for (const FunctionProfile& f : functions()) {
    std::snprintf(line, sizeof line, "%12llu %14llu %14llu %7s %14llu %7s  %s\n", static_cast<unsigned long long>(f.calls),
                  static_cast<unsigned long long>(f.instructions), static_cast<unsigned long long>(f.inclusive),
                  percent(f.inclusive, whole).c_str(), static_cast<unsigned long long>(f.exclusive),
                  percent(f.exclusive, whole).c_str(), f.name.substr(0, 400).c_str());
    out << line;
  }
  const auto list = handlers();
  if (list.empty()) return;
  out << "\n";
  std::snprintf(line, sizeof line, "%6s %12s %14s %7s %14s %14s  %s\n", "vector", "runs", "cycles", "%", "longest run",
                "longest (us)", "interrupt handler");
  out << line;
  for (const HandlerProfile& h : list) {
    std::snprintf(line, sizeof line, "%6d %12llu %14llu %7s %14llu %14s  %s\n", h.vector,
                  static_cast<unsigned long long>(h.runs), static_cast<unsigned long long>(h.cycles),
                  percent(h.cycles, whole).c_str(), static_cast<unsigned long long>(h.longest_run),
                  micros(h.longest_run).c_str(), h.name.substr(0, 400).c_str());
    out << line;
  }
}

void Profiler::write_folded(std::ostream& out) const {
  for (const auto& [stack, cycles] : folded()) out << stack << ' ' << cycles << '\n';
}

void Profiler::write_trace(std::ostream& out) const {
  out << "{\"displayTimeUnit\":\"ns\",\"otherData\":{\"image\":" << json_string(image_name_)
      << ",\"clock\":\"simulated time of the board, 1 us = " << kSystemHz / 1'000'000 << " cycles\"},\"traceEvents\":[\n";
  out << "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":0,\"args\":{\"name\":" << json_string(image_name_)
      << "}},\n";
  const char* tracks[] = {"", "threads (main's calls)", "interrupt handlers", "wait and sleep"};
  for (int t = 1; t <= 3; ++t) {
    out << "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":" << t << ",\"args\":{\"name\":\"" << tracks[t]
        << "\"}},\n";
    out << "{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":1,\"tid\":" << t << ",\"args\":{\"sort_index\":" << t
        << "}}" << (t == 3 && trace_.empty() ? "\n" : ",\n");
  }
  static const char* kCategory[] = {"", "thread", "interrupt", "core"};
  for (std::size_t i = 0; i < trace_.size(); ++i) {
    const TraceEvent& e = trace_[i];
    out << "{\"name\":" << json_string(label(e.node)) << ",\"cat\":\"" << kCategory[static_cast<int>(e.track)]
        << "\",\"ph\":\"X\",\"pid\":1,\"tid\":" << static_cast<int>(e.track) << ",\"ts\":" << micros(e.begin - start_)
        << ",\"dur\":" << micros(e.end - e.begin);
    if (e.track == Track::kInterrupts) out << ",\"args\":{\"vector\":" << e.count << "}";
    if (e.node == kPolling) {
      out << ",\"args\":{\"calls\":" << e.count << ",\"skipped_passes\":" << e.passes << "}";
    }
    out << "}" << (i + 1 == trace_.size() ? "\n" : ",\n");
  }
  out << "]}\n";
}

}  // namespace kestrel::board::emulator
