#pragma once

// The project-wide JSON files of the version history (the activity feed,
// the named versions): one record each, in the project data folder, read
// leniently, written pretty and whole. A file that exists but cannot be read
// is never replaced by a caller that changes it; see
// state::parse_json_for_update.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "file_locking.h"
#include "json/codec.h"
#include "state/data_dir.h"
#include "util/file_io.h"
#include "util/result.h"

namespace versions::data_file {

//! `<root>/.tuvek.nosync/<name>`.
inline std::filesystem::path path_of(const std::filesystem::path& root, std::string_view name) {
  return root / state::TUVEK_DIR_NAME / name;
}

//! Whether anything, even a dangling link, stands at the path.
inline bool anything_at(const std::filesystem::path& path) {
  struct stat info{};
  return util::passable(path) && ::lstat(path.c_str(), &info) == 0;
}

//! The record; the empty one when nothing is there, and (after a warning
//! naming `label`) when the file cannot be read or is corrupt.
template <class T>
T load(const std::filesystem::path& path, std::string_view label) {
  if (!anything_at(path)) return T{};
  return state::parse_json_with_recovery<T>(path, label).value_or(T{});
}

//! The record for a caller that writes it back. Error: "Failed to read
//! {label}: {}" when the file exists but cannot be read.
template <class T>
util::Result<T> load_for_update(const std::filesystem::path& path, std::string_view label) {
  if (!anything_at(path)) return T{};
  auto record = state::parse_json_for_update<T>(path, label);
  if (!record) return util::fail("Failed to read " + std::string(label) + ": " + record.error());
  return std::move(*record).value_or(T{});
}

//! Writes the record pretty, creating the data folder. Errors: those of
//! state::ensure_tuvek_dir, "Failed to write {label}: {}".
template <class T>
util::Status save(const std::filesystem::path& root, const std::filesystem::path& path, const T& record,
                  std::string_view label) {
  TRY(state::ensure_tuvek_dir(root));
  auto written = file_locking::atomic_write(path, json::to_pretty(record));
  if (!written) return util::fail("Failed to write " + std::string(label) + ": " + written.error());
  return {};
}

}  // namespace versions::data_file
