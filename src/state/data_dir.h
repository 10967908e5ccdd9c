#pragma once

// The project data folder and the JSON files the core keeps in it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "util/data_dir_name.h"
#include "util/result.h"

namespace state {

//! The project data folder inside the project folder (".tuvek.nosync").
using util::TUVEK_DIR_NAME;
//! The data folder's older name, moved to TUVEK_DIR_NAME when found alone.
inline constexpr std::string_view OLD_TUVEK_DIR_NAME = ".tuvek";

//! Returns the project's data folder, creating it (or moving the older
//! folder to its name) when needed, and marks it to be skipped by sync and
//! backup tools.
util::Result<std::filesystem::path> ensure_tuvek_dir(const std::filesystem::path& root);

namespace detail {

//! The file's whole content if it is UTF-8 text; otherwise the system's
//! reason, after a warning on standard error.
util::Result<std::string> read_json_text(const std::filesystem::path& path, std::string_view label);

//! What happens to a corrupt file once its backup exists.
enum class CorruptOriginal {
  //! Removed, so the next read starts fresh.
  Remove,
  //! Left in place, for a caller that replaces it atomically right away: if
  //! that replacement fails, the file still holds what it held.
  Keep,
};

//! Reports a file that failed to parse and keeps its content under a backup
//! name "<path>.corrupt.<seconds>" (".1", ".2"… when that name is taken).
//! Fails with the system's reason when no backup could be made; the file
//! then stays where it is, whatever `original` says.
util::Status set_aside_corrupt_file(const std::filesystem::path& path, std::string_view label, std::string_view error,
                            CorruptOriginal original = CorruptOriginal::Remove);

}  // namespace detail

//! The record that `text`, read from the file at `path` by the caller (for
//! instance through a descriptor opened beneath the project root), holds;
//! when it does not parse as the record, the file is reported and moved
//! aside as parse_json_with_recovery does, and the result is nothing.
template <class T>
std::optional<T> parse_json_text_with_recovery(std::string_view text, const std::filesystem::path& path,
                                               std::string_view label) {
  auto parsed = json::from_text<T>(text);
  if (parsed) return std::move(*parsed);
  detail::set_aside_corrupt_file(path, label, parsed.error());
  return std::nullopt;
}

//! The record stored as JSON at `path`, or nothing when the file cannot be
//! read or does not parse as the record (strictly: trailing text, a wrong
//! type or a missing required key all count). A corrupt file is moved to
//! "<path>.corrupt.<seconds since 1970>" (".1", ".2"… added when that name is
//! taken) and the caller starts from its empty record. Never fails; every
//! problem is reported on standard error, naming the file by `label`.
template <class T>
std::optional<T> parse_json_with_recovery(const std::filesystem::path& path, std::string_view label) {
  auto text = detail::read_json_text(path, label);
  if (!text) return std::nullopt;
  return parse_json_text_with_recovery<T>(*text, path, label);
}

//! parse_json_with_recovery for a caller that writes the file back: a file
//! that exists but cannot be read (an I/O error, bytes that are not UTF-8)
//! is an error carrying the system's reason, so that the caller leaves it
//! alone rather than replace content it never saw. A corrupt file is moved
//! aside all the same and gives nothing.
template <class T>
util::Result<std::optional<T>> parse_json_for_update(const std::filesystem::path& path, std::string_view label) {
  auto text = detail::read_json_text(path, label);
  if (!text) return util::fail(std::move(text).error());
  auto parsed = json::from_text<T>(*text);
  if (parsed) return std::optional<T>(std::move(*parsed));
  detail::set_aside_corrupt_file(path, label, parsed.error());
  return std::optional<T>();
}

}  // namespace state
