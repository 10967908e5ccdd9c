#pragma once

// JSON files with recovery: a record read from its file, and a corrupt file
// set aside under a backup name so that the reader starts from its empty
// record instead of failing. The project's files are read through the data
// folder's descriptors (project/data_folder.h); the program's own files in
// the home data folder by path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "file_locking.h"
#include "json/codec.h"
#include "project/data_folder.h"
#include "util/diagnostics.h"
#include "util/result.h"

namespace state {

//! The project data folder's name, as the project module has it.
using project::TUVEK_DIR_NAME;

namespace detail {

//! The file's whole content if it is UTF-8 text; otherwise the system's
//! reason, after a warning on standard error.
util::Result<std::string> read_json_text(const std::filesystem::path& path, std::string_view label);

//! The text of `file`: none when it is missing; its reason when it cannot
//! be read (a link in its place included) or is not UTF-8, after a warning
//! on standard error.
util::Result<std::optional<std::string>> read_json_text(const file_locking::FileAt& file, std::string_view label);

//! What happens to a corrupt file once its backup exists.
enum class CorruptOriginal {
  //! Removed, so the next read starts fresh.
  Remove,
  //! Left in place, for a caller that replaces it atomically right away: if
  //! that replacement fails, the file still holds what it held.
  Keep,
};

//! Reports a file that failed to parse and keeps its content under a backup
//! name "<name>.corrupt.<seconds>" (".1", ".2"… when that name is taken)
//! in the same folder, every step through that folder's descriptor.
void set_aside_corrupt_file(const file_locking::FileAt& file, std::string_view label, std::string_view error,
                            CorruptOriginal original = CorruptOriginal::Remove);

}  // namespace detail

//! The record that `text`, read by the caller from `file`, holds; when it
//! does not parse as the record (strictly: trailing text, a wrong type or a
//! missing required key all count), the file is reported and moved to
//! "<name>.corrupt.<seconds since 1970>" and the result is nothing.
template <class T>
std::optional<T> parse_json_text_with_recovery(std::string_view text, const file_locking::FileAt& file,
                                               std::string_view label) {
  auto parsed = json::from_text<T>(text);
  if (parsed) return std::move(*parsed);
  detail::set_aside_corrupt_file(file, label, parsed.error());
  return std::nullopt;
}

//! The record stored as JSON in `file`, or nothing when the file is
//! missing, cannot be read or does not parse (a corrupt file is set aside
//! as above, and the caller starts from its empty record). Never fails;
//! every problem is reported on standard error, naming the file by `label`.
template <class T>
std::optional<T> parse_json_with_recovery(const file_locking::FileAt& file, std::string_view label) {
  auto text = detail::read_json_text(file, label);
  if (!text || !*text) return std::nullopt;
  return parse_json_text_with_recovery<T>(**text, file, label);
}

//! parse_json_with_recovery for a caller that writes the file back: a file
//! that exists but cannot be read (an I/O error, bytes that are not UTF-8,
//! a link in its place) is an error carrying the reason, so that the caller
//! leaves it alone rather than replace content it never saw. A corrupt file
//! is moved aside all the same and gives nothing.
template <class T>
util::Result<std::optional<T>> parse_json_for_update(const file_locking::FileAt& file, std::string_view label) {
  auto text = TRY(detail::read_json_text(file, label));
  if (!text) return std::optional<T>();
  return parse_json_text_with_recovery<T>(*text, file, label);
}

//! parse_json_with_recovery of `relative` in `folder`.
template <class T>
std::optional<T> parse_json_with_recovery(const project::DataFolder& folder, std::string_view relative,
                                          std::string_view label) {
  auto file = folder.file(relative, project::Create::no);
  if (!file) {
    util::print_diagnostic("Warning: Failed to read " + std::string(label) + ": " + file.error());
    return std::nullopt;
  }
  if (!file->folder) return std::nullopt;
  return parse_json_with_recovery<T>(file->at, label);
}

//! parse_json_for_update of `relative` in `folder`.
template <class T>
util::Result<std::optional<T>> parse_json_for_update(const project::DataFolder& folder, std::string_view relative,
                                                     std::string_view label) {
  auto file = folder.file(relative, project::Create::no);
  if (!file) {
    util::print_diagnostic("Warning: Failed to read " + std::string(label) + ": " + file.error());
    return util::fail(std::move(file).error());
  }
  if (!file->folder) return std::optional<T>();
  return parse_json_for_update<T>(file->at, label);
}

}  // namespace state
