#pragma once

// JSON files with recovery: a record read from its file, and a corrupt file
// set aside under a backup name so that the reader starts from its empty
// record instead of failing. The project's files are read through the data
// folder's descriptors (project/data_folder.h); the program's own files in
// the home data folder by path.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

//! What reading a record's file found.
struct RecordFile {
  enum class Kind {
    Missing,
    //! `text` holds the file's bytes, valid UTF-8.
    Text,
    //! Not a record at all (bytes that are not UTF-8; a folder, a link, a
    //! FIFO or anything else that is no regular file in its place, which
    //! is never opened): `text` says why.
    Corrupt,
  };
  Kind kind = Kind::Missing;
  std::string text;
};

//! Reads `file` for a record. A file of more than `max_bytes` is Corrupt
//! ("Larger than {max_bytes} bytes"), and no more than that is read of it.
//! Error (after "Warning: Failed to read {label}: {}" on standard error):
//! the file is there but cannot be read (no permission, an I/O error);
//! nothing may replace it then, as nobody has seen what it holds.
util::Result<RecordFile> read_record_file(const file_locking::FileAt& file, std::string_view label,
                                          std::size_t max_bytes = std::string::npos);

//! What happens to a corrupt file once its backup exists.
enum class CorruptOriginal {
  //! Removed, so the next read starts fresh.
  Remove,
  //! Left in place, for a caller that replaces it atomically right away: if
  //! that replacement fails, the file still holds what it held.
  Keep,
  //! Moved to the backup name by one rename, whatever it is.
  Move,
};

//! Reports a file that failed to parse and keeps its content under a backup
//! name "<name>.corrupt.<seconds>" (".1", ".2"… when that name is taken)
//! in the same folder, every step through that folder's descriptor: a hard
//! link (or a copy) of a regular file; anything else (a folder, a link, a
//! FIFO), and anything with CorruptOriginal::Move, is itself moved to that
//! name, never followed nor opened. The original is removed only while it is still the file
//! that was backed up, so a fresh file another writer put there meanwhile
//! stays. Fails with the system's reason when no backup could be made; the
//! file then stays where it is, whatever `original` says.
util::Status set_aside_corrupt_file(const file_locking::FileAt& file, std::string_view label, std::string_view error,
                            CorruptOriginal original = CorruptOriginal::Remove);

}  // namespace detail

//! The record stored as JSON in `file` for a caller that may write it back:
//! none when the file is missing, and none after a corrupt file (one that
//! does not parse as the record, strictly: trailing text, a wrong type or a
//! missing required key all count; bytes that are not UTF-8; a folder, a
//! link or a FIFO in its place) was reported and moved to "<name>.corrupt.<seconds since
//! 1970>", so the caller starts from its empty record. A file that exists
//! but cannot be read is an error carrying the reason, so that the caller
//! leaves it alone rather than replace content it never saw.
//! `set_aside`, when given, is set when the file was set aside.
template <class T>
util::Result<std::optional<T>> parse_json_for_update(const file_locking::FileAt& file, std::string_view label,
                                                     bool* set_aside = nullptr) {
  auto read = TRY(detail::read_record_file(file, label));
  if (read.kind == detail::RecordFile::Kind::Missing) return std::optional<T>();
  if (read.kind == detail::RecordFile::Kind::Text) {
    auto parsed = json::from_text<T>(read.text);
    if (parsed) return std::optional<T>(std::move(*parsed));
    read.text = std::move(parsed).error();
  }
  // Without a copy the file is the only one of its content: it is not
  // replaced by a fresh record.
  TRY_STATUS(detail::set_aside_corrupt_file(file, label, read.text));
  if (set_aside) *set_aside = true;
  return std::optional<T>();
}

//! parse_json_for_update for a reader: nothing as well when the file cannot
//! be read. Never fails; every problem is reported on standard error,
//! naming the file by `label`.
template <class T>
std::optional<T> parse_json_with_recovery(const file_locking::FileAt& file, std::string_view label) {
  auto record = parse_json_for_update<T>(file, label);
  if (!record) return std::nullopt;
  return std::move(*record);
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

// ---- the project's JSON stores: one record a file, changed under its lock ----
//
// The program itself (the window and tuvek-invoke, or several of them) may
// change one project at once, so every change of such a record is a
// read-modify-write under the file's lock directory (file_locking's
// protocol, "<file>.lock"), and a corrupt file is set aside under it too.

//! The texts a store's steps fail with: "{read}: {}" when its file cannot be
//! read, "{folder}: {}" when its folder cannot be made, "{write}: {}" when
//! it cannot be written; `label` names it in the warnings.
struct RecordTexts {
  std::string_view label;
  std::string_view read;
  std::string_view write;
  std::string_view folder;
};

namespace detail {

//! A record read under its file's lock, and the text it was read from
//! (empty when the file was missing or set aside).
template <class T>
struct ReadRecord {
  T value{};
  std::string before;
};

//! Reads the record for a change under its lock: its empty value when the
//! file is missing, and after a corrupt file was set aside.
template <class T>
util::Result<ReadRecord<T>> read_record_locked(const file_locking::FileAt& file, const RecordTexts& texts) {
  auto read = read_record_file(file, texts.label);
  if (!read) return util::fail(std::string(texts.read) + ": " + read.error());
  ReadRecord<T> record;
  if (read->kind == RecordFile::Kind::Text) {
    if (auto parsed = json::from_text<T>(read->text)) {
      record.value = std::move(*parsed);
      record.before = std::move(read->text);
    } else {
      read->text = std::move(parsed).error();
      read->kind = RecordFile::Kind::Corrupt;
    }
  }
  if (read->kind == RecordFile::Kind::Corrupt) {
    // Without a copy the file is the only one of its content: it is not
    // replaced by a fresh record.
    if (auto kept = set_aside_corrupt_file(file, texts.label, read->text); !kept) {
      return util::fail(std::string(texts.read) + ": " + kept.error());
    }
  }
  return record;
}

//! Replaces the record's file under `lock` unless it already holds these
//! bytes (a forced write spared for every record a change left as it was);
//! `wrote` is set when it was replaced.
template <class T>
util::Status write_record_locked(const file_locking::FileLockGuard& lock, const file_locking::FileAt& file,
                                 const RecordTexts& texts, const ReadRecord<T>& record, bool& wrote) {
  std::string bytes = json::to_pretty(record.value);
  if (bytes == record.before) return {};
  auto written = file_locking::atomic_write(lock, file, bytes);
  if (!written) return util::fail(std::string(texts.write) + ": " + written.error());
  wrote = true;
  return {};
}

//! Read-modify-writes of a record whose folder exists, under its lock, as
//! update_record describes; `wrote` says whether the file was replaced.
template <class T, class Change>
util::Status update_record_locked(const file_locking::FileAt& file, const RecordTexts& texts, Change& change,
                                  bool& wrote) {
  return file_locking::run_under_locks({file}, [&](const std::vector<file_locking::FileLockGuard>& locks) -> util::Status {
    auto record = TRY(read_record_locked<T>(file, texts));
    if (!TRY(change(record.value))) return {};
    return write_record_locked(locks.front(), file, texts, record, wrote);
  });
}

//! The folders on the way to `relative` in `folder` that are not there
//! yet, the deepest first.
std::vector<std::string> missing_folders(const project::DataFolder& folder, std::string_view relative);

//! Opens the files `relatives` of `folder` (their folders made when
//! missing) and runs `body` on them. When it fails after one of those
//! folders was removed meanwhile (an emptied history's folder goes after a
//! move, and no lock can be made in a folder that is gone), the folders are
//! opened anew and `body` runs again, a few times at most. Error: "{folder}:
//! {}" when a folder cannot be made.
util::Status with_record_files(const project::DataFolder& folder, const std::vector<std::string_view>& relatives,
                               const RecordTexts& texts,
                               const std::function<util::Status(const std::vector<file_locking::FileAt>&)>& body);

}  // namespace detail

//! Changes the record in `relative` of `folder` under the file's lock:
//! reads it afresh (its empty value when missing or set aside as corrupt),
//! runs `change`, which returns whether to write, and replaces the file
//! when it says so and the bytes differ. When another writer took the lock
//! before the write (file_locking::run_under_locks), nothing is written and
//! all of it runs again from a fresh read, so `change` must leave its
//! captures fit for another run. Folders made for the lock are removed
//! again when nothing was written. The lock's wait and errors are those of
//! file_locking::acquire_file_lock.
template <class T, class Change>
util::Status update_record(const project::DataFolder& folder, std::string_view relative, const RecordTexts& texts,
                           Change&& change, bool* wrote_out = nullptr) {
  const auto made = detail::missing_folders(folder, relative);
  bool wrote = false;
  auto status = detail::with_record_files(folder, {relative}, texts, [&](const auto& files) {
    return detail::update_record_locked<T>(files.front(), texts, change, wrote);
  });
  if (!wrote) {
    for (const auto& name : made) (void)folder.remove_folder(name);
  }
  if (wrote_out) *wrote_out = wrote;
  return status;
}

//! Changes two records of `folder` at once, for a change that moves what
//! the record in `source` holds into the one in `target`. The two files'
//! locks are taken in one fixed order (by relative path), so two such
//! changes in opposite directions never wait on each other. Both are read
//! afresh as update_record reads them; `change(source, target)` edits them
//! and returns whether to write. The target is written first and the source
//! after it (its file removed when the change left it as its empty record),
//! so what moves is never only in memory; the source's lock is refreshed in
//! between. A lost lock starts it all again as in update_record, so
//! `change` must also cope with a target that already holds what a cut-off
//! run moved. Folders made for the locks are removed again when they are
//! left empty. Errors: those of update_record; "{write}: {}" when the
//! source cannot be removed.
template <class T, class Change>
util::Status update_record_pair(const project::DataFolder& folder, std::string_view source, std::string_view target,
                                const RecordTexts& texts, Change&& change) {
  auto made = detail::missing_folders(folder, source);
  for (auto& name : detail::missing_folders(folder, target)) made.push_back(std::move(name));
  // The files in the order of their locks.
  const bool source_first = source < target;
  const std::size_t source_at = source_first ? 0 : 1;
  const std::size_t target_at = 1 - source_at;
  std::vector<std::string_view> relatives{source, target};
  if (!source_first) std::swap(relatives[0], relatives[1]);
  auto status = detail::with_record_files(folder, relatives, texts, [&](const std::vector<file_locking::FileAt>& files) {
    return file_locking::run_under_locks(files, [&](const std::vector<file_locking::FileLockGuard>& locks) -> util::Status {
      auto moving = TRY(detail::read_record_locked<T>(files[source_at], texts));
      auto receiving = TRY(detail::read_record_locked<T>(files[target_at], texts));
      if (!TRY(change(moving.value, receiving.value))) return {};
      const auto& source_held = locks[source_at];
      auto failed = [&](const std::string& error) { return util::fail(std::string(texts.write) + ": " + error); };
      // Nothing is written under a source lock already lost; the target's
      // own lock is checked by its write.
      if (auto held = source_held.check(); !held) return failed(held.error());
      bool wrote = false;
      TRY_STATUS(detail::write_record_locked(locks[target_at], files[target_at], texts, receiving, wrote));
      if (auto held = source_held.refresh(); !held) return failed(held.error());
      if (json::to_pretty(moving.value) != json::to_pretty(T{})) {
        return detail::write_record_locked(source_held, files[source_at], texts, moving, wrote);
      }
      if (auto removed = folder.remove(source); !removed) return failed(removed.error());
      return {};
    });
  });
  for (const auto& name : made) (void)folder.remove_folder(name);
  return status;
}

//! update_record on `relative` in the data folder of the project at `root`,
//! which is left as it was (not there) when `change` writes nothing. Errors: those of
//! project::DataFolder::open and of update_record.
template <class T, class Change>
util::Status update_data_record(const std::filesystem::path& root, std::string_view relative,
                                const RecordTexts& texts, Change&& change) {
  const bool made = !TRY(project::DataFolder::open(root, project::Create::no)).present();
  auto data = TRY(project::DataFolder::open(root, project::Create::yes));
  bool wrote = false;
  auto status = update_record<T>(data, relative, texts, std::forward<Change>(change), &wrote);
  if (made && !wrote) {
    if (auto project = project::DataFolder::project_root(root)) (void)project->remove_folder(project::TUVEK_DIR_NAME);
  }
  return status;
}

//! The record in `relative` of `folder` for a reader: its empty value when
//! the file or its folder is missing. A corrupt file is set aside under the
//! file's lock (never while another writer replaces it) and reads as empty.
//! Error: "{read}: {}" when the file cannot be read.
template <class T>
util::Result<T> load_record(const project::DataFolder& folder, std::string_view relative, const RecordTexts& texts) {
  auto file = folder.file(relative, project::Create::no);
  if (!file) return util::fail(std::string(texts.read) + ": " + file.error());
  if (!file->folder) return T{};
  auto read = detail::read_record_file(file->at, texts.label);
  if (!read) return util::fail(std::string(texts.read) + ": " + read.error());
  if (read->kind == detail::RecordFile::Kind::Missing) return T{};
  if (read->kind == detail::RecordFile::Kind::Text) {
    if (auto parsed = json::from_text<T>(read->text)) return std::move(*parsed);
  }
  // Corrupt as read: looked at again under the lock, where it is set aside
  // if it still is, and then read as it stands.
  std::optional<T> now;
  TRY_STATUS(update_record<T>(folder, relative, texts, [&](T& value) -> util::Result<bool> {
    now = std::move(value);
    return false;
  }));
  return std::move(now).value_or(T{});
}

}  // namespace state
