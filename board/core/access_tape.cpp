#include "board/core/access_tape.h"

#include <cstdio>
#include <memory>
#include <string>

#include "board/core/board.h"

namespace kestrel::board {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

template <class T>
void write_vector(std::FILE* f, const std::vector<T>& items) {
  const std::uint64_t count = items.size();
  std::fwrite(&count, sizeof count, 1, f);
  if (count != 0) std::fwrite(items.data(), sizeof(T), items.size(), f);
}

template <class T>
bool read_vector(std::FILE* f, std::vector<T>& items) {
  std::uint64_t count = 0;
  if (std::fread(&count, sizeof count, 1, f) != 1) return false;
  items.resize(count);
  return count == 0 || std::fread(items.data(), sizeof(T), items.size(), f) == items.size();
}

}  // namespace

void AccessTape::set_active(AccessTape* tape) {
  active_ = tape;
  Board::note_direct();
}

void AccessTape::replay(void (*entry)()) {
  position_ = 0;
  dispatch_ = 0;
  depth_ = 0;
  cycles_ = 0;
  replaying_ = true;
  set_active(this);
  // The tape stops being active however the replay ends (a divergence throws).
  struct Deactivate {
    ~Deactivate() { set_active(nullptr); }
  } deactivate;
  try {
    entry();
    // main returned: as on the board, the core waits until the run ends.
    for (;;) {
      next(kWait, 1);
      take_interrupts();
    }
  } catch (const RunEnded&) {
  }
}

void AccessTape::end() { throw RunEnded{}; }

void AccessTape::diverged(std::uint32_t what) const {
  char text[160];
  std::snprintf(text, sizeof text,
                "the replay left the recorded run at entry %zu: 0x%08X recorded, 0x%08X called",
                position_, entries_[position_].what, what);
  throw BoardError(text);
}

void AccessTape::save(const char* path) const {
  File f(std::fopen(path, "wb"));
  if (!f) throw BoardError(std::string("cannot write the tape ") + path);
  write_vector(f.get(), entries_);
  write_vector(f.get(), dispatches_);
}

void AccessTape::load(const char* path) {
  File f(std::fopen(path, "rb"));
  if (!f || !read_vector(f.get(), entries_) || !read_vector(f.get(), dispatches_)) {
    throw BoardError(std::string("cannot read the tape ") + path);
  }
}

}  // namespace kestrel::board
