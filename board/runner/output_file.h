// Output files that are either complete or absent.
//
// Every output of a run (report, trace, screenshot, ...) is written to a temporary file in the
// same folder and renamed over the destination when it is complete, so a reader never sees a
// half-written file and a failed write leaves no file behind (an older file of that name stays
// as it was).
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::runner {

// Throws InputError naming `option` when `path` cannot be an output: its folder does not exist
// or is not writable, or the path is a folder. Call it before the run, so a bad path fails
// before any time is spent.
void check_output_path(const std::string& path, std::string_view option);

// Writes `path` atomically: `write` fills a stream on a temporary file next to `path`, which is
// renamed to `path` once it is closed without error. Throws InputError naming the path if it
// cannot be written; the temporary file is removed in every case.
void write_file_atomically(const std::string& path, const std::function<void(std::ostream&)>& write);
void write_file_atomically(const std::string& path, std::string_view content);

// Every path this process has written with write_file_atomically, in the order written.
const std::vector<std::string>& written_outputs();

}  // namespace kestrel::runner
