#include "board/emulator/line_coverage.h"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "board/emulator/chip_memory.h"

namespace kestrel::board::emulator {
namespace {

// The file's name relative to `root`, if it lies under one of `folders` there.
std::string kept_name(const char* source, const std::string& root, const std::vector<std::string>& folders) {
  if (source == nullptr) return "";
  const std::string name = std::filesystem::path(source).lexically_normal().string();
  const std::string prefix = std::filesystem::path(root).lexically_normal().string() + "/";
  if (name.compare(0, prefix.size(), prefix) != 0) return "";
  const std::string relative = name.substr(prefix.size());
  for (const std::string& folder : folders) {
    if (relative.compare(0, folder.size(), folder) == 0) return relative;
  }
  return "";
}

}  // namespace

LineCoverage::LineCoverage(const std::string& path, const std::string& root, const std::vector<std::string>& folders)
    : counts_((kProgramFlash.size + kBootFlash.size) / 4) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw ElfError(path + ": cannot read the file");
  Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
  if (dwarf == nullptr) {
    ::close(fd);
    throw ElfError(path + ": has no DWARF debug information (a chip image built with -g has: ./kestrel check "
                          "--coverage --elf builds those)");
  }
  std::map<std::pair<std::string, int>, int> index;
  Dwarf_Off offset = 0, next = 0;
  std::size_t header = 0;
  while (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die unit;
    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    if (dwarf_offdie(dwarf, offset + header, &unit) != nullptr && dwarf_getsrclines(&unit, &lines, &count) == 0) {
      for (std::size_t i = 0; i + 1 < count; ++i) {
        Dwarf_Line* row = dwarf_onesrcline(lines, i);
        Dwarf_Line* after = dwarf_onesrcline(lines, i + 1);
        bool end = false;
        Dwarf_Addr begin = 0, until = 0;
        int number = 0;
        if (dwarf_lineendsequence(row, &end) != 0 || end || dwarf_lineaddr(row, &begin) != 0 ||
            dwarf_lineaddr(after, &until) != 0 || until <= begin || dwarf_lineno(row, &number) != 0 || number <= 0) {
          continue;
        }
        const std::string file = kept_name(dwarf_linesrc(row, nullptr, nullptr), root, folders);
        if (file.empty()) continue;
        auto [it, added] = index.emplace(std::make_pair(file, number), static_cast<int>(table_.size()));
        if (added) table_.push_back({file, number, 0});
        ranges_.push_back({static_cast<std::uint32_t>(begin) & 0x1FFFFFFFu,
                           (static_cast<std::uint32_t>(begin) & 0x1FFFFFFFu) + static_cast<std::uint32_t>(until - begin),
                           it->second});
      }
    }
    offset = next;
  }
  dwarf_end(dwarf);
  ::close(fd);
  if (table_.empty()) {
    std::string names;
    for (const std::string& folder : folders) names += (names.empty() ? "" : ", ") + folder;
    throw ElfError(path + ": its line table has no line of " + names + " under " + root +
                   " (a chip image built with -g from these sources has)");
  }
}

std::size_t LineCoverage::slot(std::uint32_t pa) {
  if (pa - kProgramFlash.base < kProgramFlash.size) return (pa - kProgramFlash.base) / 4;
  if (pa - kBootFlash.base < kBootFlash.size) return kProgramFlash.size / 4 + (pa - kBootFlash.base) / 4;
  return kNoSlot;
}

void LineCoverage::on_block(Cycles, std::uint32_t address, std::uint32_t instructions, Cycles) {
  const std::uint32_t pa = address & 0x1FFFFFFFu;
  for (std::uint32_t i = 0; i < instructions; ++i) {
    if (const std::size_t at = slot(pa + 4 * i); at != kNoSlot) ++counts_[at];
  }
}

std::vector<LineCoverage::Line> LineCoverage::lines() const {
  std::vector<Line> lines = table_;
  for (const Range& range : ranges_) {
    std::uint64_t most = 0;
    for (std::uint32_t pa = range.begin & ~3u; pa < range.end; pa += 4) {
      if (const std::size_t at = slot(pa); at != kNoSlot) most = std::max(most, counts_[at]);
    }
    Line& line = lines[static_cast<std::size_t>(range.line)];
    line.count = std::max(line.count, most);
  }
  std::sort(lines.begin(), lines.end(),
            [](const Line& a, const Line& b) { return a.file != b.file ? a.file < b.file : a.line < b.line; });
  return lines;
}

void LineCoverage::write_gcovr_json(std::ostream& out) const {
  nlohmann::json files = nlohmann::json::array();
  for (const Line& line : lines()) {
    if (files.empty() || files.back()["file"] != line.file) {
      files.push_back({{"file", line.file}, {"lines", nlohmann::json::array()}, {"functions", nlohmann::json::array()}});
    }
    files.back()["lines"].push_back({{"line_number", line.line},
                                     {"count", line.count},
                                     {"branches", nlohmann::json::array()},
                                     {"gcovr/excluded", false},
                                     {"gcovr/noncode", false}});
  }
  out << nlohmann::json{{"gcovr/format_version", "0.3"}, {"files", files}}.dump(1) << '\n';
}

}  // namespace kestrel::board::emulator
