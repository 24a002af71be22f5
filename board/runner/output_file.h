// Output files that are either complete or absent, and the files of one run.
//
// Every output of a run (report, trace, screenshot, ...) is written to a temporary file in the
// same folder and renamed over the destination when it is complete, so a reader never sees a
// half-written file and a failed write leaves no file behind (an older file of that name stays
// as it was).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::runner {

// Throws InputError naming `option` when `path` cannot be an output: the name is empty or
// longer than its folder allows, its folder does not exist or is not writable, or the path is a
// folder. Call it before the run, so a bad path fails before any time is spent.
void check_output_path(const std::string& path, std::string_view option);

// An output being written: a temporary file next to `path`, renamed to `path` by commit().
// Destroyed without commit(), it removes the temporary file. Write errors are kept and
// reported by commit() with their reason ("No space left on device").
class OutputFile {
 public:
  // Creates the temporary file; throws InputError naming the path if it cannot.
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }
  std::ostream& stream();
  // Flushes and closes the temporary file, gives it the usual permissions and renames it to
  // the path. Throws InputError naming the path and the reason when anything failed.
  void commit();

 private:
  class Buffer;
  std::string path_;
  std::string temporary_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// Writes `path` atomically: `write` fills a stream on a temporary file next to `path`, which is
// renamed to `path` once it is closed without error. Throws InputError naming the path if it
// cannot be written; the temporary file is removed in every case.
void write_file_atomically(const std::string& path, const std::function<void(std::ostream&)>& write);
void write_file_atomically(const std::string& path, std::string_view content);

// The files one run reads and writes, so that no output is written over an input (the
// scenario, the ELF) or over another output of the same run. Files are compared as the
// system resolves them: by device and inode where the file exists, by its absolute path with
// links resolved otherwise.
class RunFiles {
 public:
  // `what` names the input in messages: "--scenario", "--elf".
  void add_input(const std::string& path, std::string_view what);
  // check_output_path, then refuses a path that is an input or another output. The same
  // `what` may name one file more than once (a scenario's screenshot steps refreshing one
  // picture). Throws InputError naming `what`, the path and the other use.
  void add_output(const std::string& path, std::string_view what);

 private:
  struct Entry {
    std::string identity;
    std::string path;
    std::string what;
    bool output;
  };
  void add(const std::string& path, std::string_view what, bool output);
  std::vector<Entry> entries_;
};

// Every output this process has completed (OutputFile::commit, write_file_atomically), in order.
// Read it while no BackgroundOutput is writing.
const std::vector<std::string>& written_outputs();

// Outputs written on a thread of their own while the caller goes on (a screenshot step's
// picture, encoded and written while the run goes on), one at a time: start() first waits for
// the output before, so they are made, and listed by written_outputs, in the order asked for.
// Each is written as write_file_atomically writes it: whole or not at all.
class BackgroundOutput {
 public:
  BackgroundOutput() = default;
  BackgroundOutput(const BackgroundOutput&) = delete;
  BackgroundOutput& operator=(const BackgroundOutput&) = delete;
  // Waits for the output being written (whose failure, if any, then goes unsaid: call wait()).
  ~BackgroundOutput();

  // Starts writing `path` with the bytes `make` gives, both on the other thread (or on this
  // one, when no thread can be started). Call wait() before: an output is started only when
  // the one before is complete.
  void start(std::string path, std::function<std::string()> make);
  // Waits until the output started last is complete. Returns the message of its InputError
  // (naming the path) when it could not be made or written, nullopt when it was written or none
  // was started; any other exception of `make` is thrown here.
  std::optional<std::string> wait();

 private:
  std::future<std::optional<std::string>> pending_;
};

}  // namespace kestrel::runner
