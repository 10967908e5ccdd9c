#pragma once

// Inside the graph index: the tables that resolution looks names and paths
// up in, and the walk that finds the first file of a name on disk.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/thread_pool.h"
#include "graph/link_paths.h"
#include "graph/resolution.h"
#include "state/project_walk.h"
#include "util/file_io.h"
#include "util/utf8.h"

namespace graph::index {

namespace detail {

// Lookup text → the keys of `files` that it finds, in byte order.
using Candidates = std::unordered_map<std::string, std::vector<std::string>>;

void add_candidate(Candidates& table, std::string lookup, const std::string& key);
void remove_candidate(Candidates& table, const std::string& lookup, const std::string& key);
const std::string* first_candidate(const Candidates& table, const std::string& lookup);
// Every key that `lookup` finds, or none.
const std::vector<std::string>* candidates(const Candidates& table, const std::string& lookup);

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Depth first in listing order, folder links inside the project followed
// but never into a folder that is already on the current path (device and
// inode), and never a link that leads out of the project, whose files the
// file commands refuse. Calls
// `visit(name, relative)` for every entry that is not a folder until it
// returns true.
template <typename Visit>
void walk_file_names(const std::filesystem::path& root, const std::filesystem::path& folder, Visit&& visit) {
  struct Frame {
    std::unique_ptr<DIR, DirectoryCloser> directory;
    std::string path;
    std::string relative;
    dev_t device;
    ino_t inode;
  };
  std::vector<Frame> stack;
  std::error_code error;
  const std::filesystem::path canonical_root = std::filesystem::canonical(root, error);
  auto enter = [&](std::string path, std::string relative, const struct stat& info) {
    for (const auto& frame : stack) {
      if (frame.device == info.st_dev && frame.inode == info.st_ino) return;
    }
    std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(path.c_str()));
    if (directory) stack.push_back({std::move(directory), std::move(path), std::move(relative), info.st_dev, info.st_ino});
  };
  struct stat info{};
  if (!util::passable(folder) || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  enter(folder.native(), state::root_relative_path(folder.native(), root.native()).value_or(""), info);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const dirent* entry = ::readdir(frame.directory.get());
    if (!entry) {
      stack.pop_back();
      continue;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = frame.path + "/" + std::string(name);
    std::string relative = frame.relative.empty() ? std::string(name) : frame.relative + "/" + std::string(name);
    if (entry->d_type != DT_REG && entry->d_type != DT_DIR && state::link_leads_outside(path, canonical_root)) continue;
    struct stat entry_info{};
    bool is_folder = entry->d_type != DT_REG && ::stat(path.c_str(), &entry_info) == 0 && S_ISDIR(entry_info.st_mode);
    if (is_folder) {
      if (!state::should_skip_dir(name)) enter(std::move(path), std::move(relative), entry_info);
      continue;
    }
    if (visit(util::decode_utf8_lossy(name), relative)) return;
  }
}

}  // namespace detail

// The tables resolution looks things up in. Filled from the index's keys
// once; an index that keeps them (through its LinkTracker) has them edited
// as keys come and go. The first path of each file name on disk comes from
// one walk, walked again when a name looked up may have changed through the
// program, and when the walk is older than the page's project poll: files
// that other programs made are found within one poll, and a project is
// walked at most once a poll however many links look.
struct LookupTables {
  std::once_flag keys_once;
  detail::Candidates by_lower_key;
  detail::Candidates by_lower_name;
  detail::Candidates by_lower_stem;

  std::mutex disk_mutex;
  std::optional<std::chrono::steady_clock::time_point> walked_at;
  std::unordered_set<std::string> stale_names;
  std::unordered_map<std::string, std::string> disk_by_lower_name;

  std::once_flag canonical_once;
  std::optional<std::filesystem::path> canonical_root;

  void fill(const Files& files);
  void add(const std::string& key, const types::FileGraphEntry& entry);
  void remove(const std::string& key, const types::FileGraphEntry& entry);
  // A file at `path` appeared or went: its name's first path may differ.
  void disk_changed_at(std::string_view path);
  // Everything below `prefix` ("folder/") went.
  void disk_gone_below(std::string_view prefix);
  std::optional<std::string> first_on_disk(const std::filesystem::path& root, std::string_view name);
};

}  // namespace graph::index
