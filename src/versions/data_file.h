#pragma once

// The project-wide JSON files of the version history (the activity feed,
// the named versions): one record each, in the project data folder, read
// leniently, written pretty and whole, every step through the data folder's
// descriptors (project/data_folder.h). A file that exists but cannot be
// read is never replaced by a caller that changes it; see
// state::parse_json_for_update.

#include <filesystem>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "project/data_folder.h"
#include "state/data_dir.h"
#include "util/result.h"

namespace versions::data_file {

//! `<root>/.tuvek.nosync/<name>`, for messages and tests.
inline std::filesystem::path path_of(const std::filesystem::path& root, std::string_view name) {
  return root / project::TUVEK_DIR_NAME / name;
}

//! The record; the empty one when nothing is there, and (after a warning
//! naming `label`) when the file cannot be read or is corrupt.
template <class T>
T load(const std::filesystem::path& root, std::string_view name, std::string_view label) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return T{};
  return state::parse_json_with_recovery<T>(*data, name, label).value_or(T{});
}

//! The record for a caller that writes it back. Error: "Failed to read
//! {label}: {}" when the file exists but cannot be read.
template <class T>
util::Result<T> load_for_update(const std::filesystem::path& root, std::string_view name, std::string_view label) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return util::fail("Failed to read " + std::string(label) + ": " + data.error());
  auto record = state::parse_json_for_update<T>(*data, name, label);
  if (!record) return util::fail("Failed to read " + std::string(label) + ": " + record.error());
  return std::move(*record).value_or(T{});
}

//! Writes the record pretty, creating the data folder. Errors: those of
//! project::DataFolder::open, "Failed to write {label}: {}".
template <class T>
util::Status save(const std::filesystem::path& root, std::string_view name, const T& record, std::string_view label) {
  auto data = TRY(project::DataFolder::open(root, project::Create::yes));
  auto written = data.write(name, json::to_pretty(record));
  if (!written) return util::fail("Failed to write " + std::string(label) + ": " + written.error());
  return {};
}

}  // namespace versions::data_file
