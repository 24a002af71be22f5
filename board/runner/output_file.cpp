#include "board/runner/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <streambuf>
#include <system_error>

#include "board/runner/errors.h"

namespace kestrel::runner {
namespace {

std::vector<std::string>& written_paths() {
  static std::vector<std::string> paths;
  return paths;
}
// Guards written_paths against a commit on a BackgroundOutput's thread beside one on the
// caller's.
std::mutex& written_paths_mutex() {
  static std::mutex mutex;
  return mutex;
}

namespace fs = std::filesystem;

// The longest part of the output's name kept in its temporary name: "." + that + ".XXXXXX"
// stays within the 255 bytes a name may have even when the output's own name is that long.
constexpr std::size_t kTemporaryStem = 200;

fs::path folder_of(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::size_t longest_name(const fs::path& folder) {
  const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : NAME_MAX;
}

std::string reason(int error) { return std::strerror(error); }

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
  const std::string name = fs::path(path).filename().string();
  const std::size_t longest = longest_name(folder);
  if (name.size() > longest) {
    throw InputError(where + "the file name is " + std::to_string(name.size()) +
                     " bytes long; the folder takes names of at most " + std::to_string(longest));
  }
}

// A stream buffer on a file descriptor that keeps the first write error.
class OutputFile::Buffer : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd) { setp(data_.data(), data_.data() + data_.size()); }
  ~Buffer() override { close(); }

  int error() const { return error_; }
  // Writes what is buffered and closes the file; false if anything failed.
  bool close() {
    if (fd_ < 0) return error_ == 0;
    drain();
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0;
  }

 protected:
  int overflow(int c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* at = pbase();
    std::size_t left = static_cast<std::size_t>(pptr() - pbase());
    while (left > 0 && error_ == 0 && fd_ >= 0) {
      const ssize_t n = ::write(fd_, at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        break;
      }
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    setp(data_.data(), data_.data() + data_.size());
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  std::array<char, 1 << 16> data_;
};

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  const std::string stem = fs::path(path_).filename().string().substr(0, kTemporaryStem);
  std::string pattern = (folder_of(path_) / ("." + stem + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw InputError("cannot write " + path_ + ": " + reason(errno));
  temporary_ = pattern;
  buffer_ = std::make_unique<Buffer>(fd);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

OutputFile::~OutputFile() {
  stream_.reset();
  buffer_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::ostream& OutputFile::stream() { return *stream_; }

void OutputFile::commit() {
  stream_->flush();
  if (!buffer_->close()) throw InputError("cannot write " + path_ + ": " + reason(buffer_->error()));
  if (!*stream_) throw InputError("cannot write " + path_ + ": the write failed");
  // mkstemp creates the file for its owner only; an output gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temporary_.c_str(), 0666 & ~mask);
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw InputError("cannot write " + path_ + ": " + reason(errno));
  }
  temporary_.clear();
  const std::lock_guard<std::mutex> lock(written_paths_mutex());
  written_paths().push_back(path_);
}

void write_file_atomically(const std::string& path,
                           const std::function<void(std::ostream&)>& write) {
  OutputFile file(path);
  write(file.stream());
  file.commit();
}

const std::vector<std::string>& written_outputs() { return written_paths(); }

void write_file_atomically(const std::string& path, std::string_view content) {
  write_file_atomically(path, [content](std::ostream& out) {
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  });
}

// --- outputs written in the background -----------------------------------------------------

namespace {

// Signals sent to the process (Ctrl-C, Ctrl-Z and the way back, a terminal's hang-up) are taken
// by the run's own thread, as when it was the only one: a paced run's handlers expect them there.
// On a thread that writes an output, they are blocked; that thread's own faults are not.
void leave_signals_to_the_run() {
  sigset_t sent;
  sigemptyset(&sent);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD,
                           SIGWINCH}) {
    sigaddset(&sent, sig);
  }
  pthread_sigmask(SIG_BLOCK, &sent, nullptr);
}

}  // namespace

BackgroundOutput::~BackgroundOutput() {
  if (pending_.valid()) pending_.wait();
}

void BackgroundOutput::start(std::string path, std::function<std::string()> make) {
  auto job = std::make_shared<std::function<std::optional<std::string>()>>(
      [path = std::move(path), make = std::move(make)]() -> std::optional<std::string> {
        try {
          write_file_atomically(path, make());
        } catch (const InputError& e) {
          return std::string(e.what());
        }
        return std::nullopt;
      });
  try {
    pending_ = std::async(std::launch::async, [job] {
      leave_signals_to_the_run();
      return (*job)();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the output is written here and now, as it was before threads.
    std::promise<std::optional<std::string>> done;
    try {
      done.set_value((*job)());
    } catch (...) {
      done.set_exception(std::current_exception());
    }
    pending_ = done.get_future();
  }
}

std::optional<std::string> BackgroundOutput::wait() {
  if (!pending_.valid()) return std::nullopt;
  return pending_.get();
}

// --- the files of a run --------------------------------------------------------------------

namespace {

// What the system takes `path` to be: the file itself where it exists, else where it would be.
std::string identity_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) resolved = fs::absolute(path, ec).lexically_normal();
  return "path " + resolved.string();
}

}  // namespace

void RunFiles::add_input(const std::string& path, std::string_view what) { add(path, what, false); }

void RunFiles::add_output(const std::string& path, std::string_view what) {
  check_output_path(path, what);
  add(path, what, true);
}

void RunFiles::add(const std::string& path, std::string_view what, bool output) {
  Entry entry{identity_of(path), path, std::string(what), output};
  for (const Entry& other : entries_) {
    if (other.identity != entry.identity || (!entry.output && !other.output)) continue;
    if (entry.output && other.output) {
      if (other.what == entry.what) continue;
      throw InputError(entry.what + " " + entry.path + ": is also the output of " + other.what + " (" +
                       other.path + "); give each output a file of its own");
    }
    const Entry& out = entry.output ? entry : other;
    const Entry& in = entry.output ? other : entry;
    throw InputError(out.what + " " + out.path + ": is the " + in.what + " file (" + in.path +
                     "); an output may not replace an input of the run");
  }
  entries_.push_back(std::move(entry));
}

}  // namespace kestrel::runner
