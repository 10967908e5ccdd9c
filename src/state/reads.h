#pragma once

// Read records: for each project file, the text the assistant last read of
// it, in `.tuvek_reads.json` in the project root. The MCP server program
// adds an entry whenever the assistant reads a file; this program keeps the
// entries in step with its own changes to files (accepted proposals,
// renames and moves). Nothing here reads the records for another purpose.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "util/result.h"

namespace state {

inline constexpr std::string_view READS_FILE_NAME = ".tuvek_reads.json";

//! One file's record. Keys another writer adds to an entry are not kept.
struct FileReadData {
  //! When it was read or updated, RFC 3339; this program writes UTC with
  //! "+00:00", and keeps whatever form the other program wrote.
  std::string read_at;
  //! SHA-256 of `content` with CR LF as LF, 64 lower-case hexadecimal digits.
  std::string content_hash;
  //! The whole text, line ends as they were.
  std::string content;

  static constexpr std::string_view json_name = "FileReadData";
  static constexpr auto json_fields() {
    return std::tuple{json::field("read_at", &FileReadData::read_at),
                      json::field("content_hash", &FileReadData::content_hash),
                      json::field("content", &FileReadData::content)};
  }
  friend bool operator==(const FileReadData&, const FileReadData&) = default;
};

//! The file: project-relative path → record.
using ReadsTable = std::map<std::string, FileReadData>;

// Each operation rereads the file, changes it and writes it back while
// holding its lock, giving way to the other program for three tries 100 ms
// apart; when it cannot get its turn it only warns on standard error and
// succeeds, and the file keeps its old content. The callers ignore the
// result: a failure never fails an accept or a rename.

//! Sets the entry of `path` to a fresh record of `content`, creating the
//! file when there is none.
util::Status update_reads_for_accepted_content(const std::filesystem::path& root, const std::string& path,
                                               const std::string& content);

//! Removes the entry of `path`; the file is written again even when it had
//! none. Without a file nothing is written.
util::Status remove_reads_entry(const std::filesystem::path& root, const std::string& path);

//! One change of the records: the entry of `path` set to a fresh record of
//! `content`, or removed when there is none.
struct ReadsChange {
  std::string path;
  std::optional<std::string> content;
};

//! The changes in order, with one read-modify-write of the file (made when
//! a change sets an entry); as the calls above, one after the other.
util::Status apply_reads_changes(const std::filesystem::path& root, const std::vector<ReadsChange>& changes);

//! Moves the entry of `old_path`, unchanged, to `new_path` (replacing what
//! is there). Without an entry nothing is written.
util::Status migrate_reads_entry(const std::filesystem::path& root, const std::string& old_path,
                                 const std::string& new_path);

}  // namespace state
