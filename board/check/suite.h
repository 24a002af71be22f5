// The scenarios of one ./kestrel check: the files found in what the command line names, the
// image that runs each, and the share of them this process runs (--shard).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel::check {

struct ScenarioFile {
  std::string path;      // as shown: relative to the current folder when inside it
  std::string absolute;  // for the run, which happens in a folder of its own
  std::string image;
  std::string name;  // the map form's name, else the path
};

// Every scenario file in `arguments`: files as given, folders searched through their subfolders
// for *.yaml and *.yml. Sorted by path, each file once. Throws InputError naming an argument
// that does not exist, or a folder without scenarios.
std::vector<std::string> find_scenario_files(const std::vector<std::string>& arguments);

// The image that runs `path`: the map form's `image`; for a file without one, the folder it is
// in when that is named after an image (scenarios/testimage/blink.yaml), else its own name
// (scenarios/ventaro.yaml). Throws InputError (naming the file) for a file that does not load
// as a scenario, an unknown image, or a file whose image cannot be told.
ScenarioFile read_scenario_file(const std::string& path, const std::vector<std::string>& images);

struct Shard {
  int index = 1;  // K, from 1
  int count = 1;  // N
};

// "K/N" with 1 <= K <= N; nullopt for anything else.
std::optional<Shard> parse_shard(const std::string& text);

// The K-th of N shares of `files` (in their sorted order): the files at positions K-1, K-1+N,
// K-1+2N, ... Equal shares (their sizes differ by one at most); together the N shares hold
// every file once; the same files give the same shares on every machine.
std::vector<std::string> shard_of(const std::vector<std::string>& files, const Shard& shard);

}  // namespace kestrel::check
