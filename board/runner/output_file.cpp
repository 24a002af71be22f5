#include "board/runner/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "board/runner/errors.h"

namespace kestrel::runner {
namespace {

std::vector<std::string>& written_paths() {
  static std::vector<std::string> paths;
  return paths;
}

namespace fs = std::filesystem;

fs::path folder_of(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

void check_output_path(const std::string& path, std::string_view option) {
  const std::string where = std::string(option) + " " + path + ": ";
  if (path.empty()) throw InputError(std::string(option) + ": the file name is empty");
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw InputError(where + "is a folder, not a file");
  const fs::path folder = folder_of(path);
  if (!fs::is_directory(folder, ec)) {
    throw InputError(where + "the folder " + folder.string() + " does not exist");
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    throw InputError(where + "the folder " + folder.string() + " is not writable");
  }
}

void write_file_atomically(const std::string& path,
                           const std::function<void(std::ostream&)>& write) {
  const fs::path target(path);
  std::string pattern = (folder_of(path) / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw InputError("cannot write " + path + ": " + std::strerror(errno));
  }
  ::close(fd);
  TemporaryFile temporary(name.data());
  {
    std::ofstream out(temporary.path(), std::ios::binary | std::ios::trunc);
    if (out) write(out);
    out.flush();
    if (!out) throw InputError("cannot write " + path + ": the write failed");
  }
  // mkstemp creates the file for its owner only; an output gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temporary.path().c_str(), 0666 & ~mask);
  if (std::rename(temporary.path().c_str(), path.c_str()) != 0) {
    throw InputError("cannot write " + path + ": " + std::strerror(errno));
  }
  temporary.release();
  written_paths().push_back(path);
}

const std::vector<std::string>& written_outputs() { return written_paths(); }

void write_file_atomically(const std::string& path, std::string_view content) {
  write_file_atomically(path, [content](std::ostream& out) {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  });
}

}  // namespace kestrel::runner
