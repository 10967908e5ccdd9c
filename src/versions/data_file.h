#pragma once

// The project-wide JSON files of the version history (the activity feed,
// the named versions): one record each, in the project data folder, read
// leniently, written pretty and whole, every step through the data folder's
// descriptors (project/data_folder.h). Every change is a read-modify-write
// under the file's lock, so two programs on one project lose nothing; a
// file that exists but cannot be read is never replaced (see
// state::update_record).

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

//! The texts of the file's steps: "Failed to read {label}: {}" and
//! "Failed to write {label}: {}".
struct Texts {
  explicit Texts(std::string_view label)
      : label(label), read("Failed to read " + std::string(label)), write("Failed to write " + std::string(label)) {}
  state::RecordTexts record() const { return {label, read, write, write}; }

  std::string_view label;
  std::string read;
  std::string write;
};

//! The record; the empty one when nothing is there, and (after a warning
//! naming `label`) when the file cannot be read or was set aside as corrupt.
template <class T>
T load(const std::filesystem::path& root, std::string_view name, std::string_view label) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return T{};
  return state::load_record<T>(*data, name, Texts(label).record()).value_or(T{});
}

//! The record for a caller that must see all of it. Error: "Failed to read
//! {label}: {}" when the file exists but cannot be read.
template <class T>
util::Result<T> load_for_update(const std::filesystem::path& root, std::string_view name, std::string_view label) {
  const Texts texts(label);
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return util::fail(texts.read + ": " + data.error());
  return state::load_record<T>(*data, name, texts.record());
}

//! Changes the record under its file's lock (state::update_record), making
//! the data folder for a change that writes. `change` returns whether to
//! write. Errors:
//! those of project::DataFolder::open and of the lock, "Failed to read
//! {label}: {}", "Failed to write {label}: {}".
template <class T, class Change>
util::Status update(const std::filesystem::path& root, std::string_view name, std::string_view label,
                    Change&& change) {
  return state::update_data_record<T>(root, name, Texts(label).record(), std::forward<Change>(change));
}

//! Replaces the record whole, under its file's lock.
template <class T>
util::Status save(const std::filesystem::path& root, std::string_view name, const T& record, std::string_view label) {
  return update<T>(root, name, label, [&](T& value) -> util::Result<bool> {
    value = record;
    return true;
  });
}

}  // namespace versions::data_file
