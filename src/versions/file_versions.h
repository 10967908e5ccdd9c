#pragma once

// One file's version history: `.tuvek.nosync/versions/<encoded path>/index.json`,
// newest first. Every change loads the index from disk, changes it and
// saves it whole through an atomic write, holding the index's lock
// directory throughout, so another program on the project (tuvek-invoke
// beside the window) loses none of its versions; nothing is cached.
//
// A corrupt index is set aside under a backup name, as every store of the
// project's data does, and the history starts again from empty: the
// backup keeps what it held, and the content files stay.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project/data_folder.h"
#include "util/result.h"
#include "versions/storage.h"
#include "versions/types.h"

namespace versions::file_versions {

using types::FileVersion;
using types::FileVersionIndex;
using types::VersionSource;
using types::VersionTrigger;

//! The file's index; an empty one when there is no index file, and after a
//! corrupt one was set aside. Error: "Failed to read version index: {}".
[[nodiscard]] util::Result<FileVersionIndex> load_file_version_index(const std::filesystem::path& root,
                                                                     std::string_view relative_path);
//! The same through a data folder already open, for loops over many files.
[[nodiscard]] util::Result<FileVersionIndex> load_file_version_index(const project::DataFolder& data,
                                                                     std::string_view relative_path);

//! Changes the file's index under its lock (the window and tuvek-invoke may
//! share a project): reread, `change` (true to write), written back when
//! it changed. A corrupt index is set aside as "index.json.corrupt.<s>" and
//! counts as empty; the content files stay. Errors: those of the lock and
//! of project::DataFolder::open, "Failed to create version directory: {}",
//! "Failed to read version index: {}", "Failed to write version index:
//! {}", and `change`'s own.
[[nodiscard]] util::Status update_file_version_index(const std::filesystem::path& root,
                                                     std::string_view relative_path,
                                                     const std::function<util::Result<bool>(FileVersionIndex&)>& change);

//! Writes the index (pretty, no final newline), creating its folder.
//! Errors: those of storage::ensure_version_dir, "Failed to write version
//! index: {}".
[[nodiscard]] util::Status save_file_version_index(const std::filesystem::path& root, std::string_view relative_path,
                                                   const FileVersionIndex& index);

//! Whether the file's index holds a version.
[[nodiscard]] util::Result<bool> has_versions(const std::filesystem::path& root, std::string_view relative_path);

//! A new 7-character id: the first hexadecimal digits of a random UUID.
std::string generate_version_id();

//! Makes generate_version_id() answer from `source` while alive (tests).
class ScopedVersionIdSource {
 public:
  explicit ScopedVersionIdSource(std::function<std::string()> source);
  ~ScopedVersionIdSource();
  ScopedVersionIdSource(const ScopedVersionIdSource&) = delete;
  ScopedVersionIdSource& operator=(const ScopedVersionIdSource&) = delete;

 private:
  std::function<std::string()> m_previous;
};

//! Runs `step` after each write of a history that adds versions, before
//! their texts are looked for, while alive (tests: what a prune does at
//! that moment).
class ScopedAfterHistoryWrite {
 public:
  explicit ScopedAfterHistoryWrite(std::function<void()> step);
  ~ScopedAfterHistoryWrite();
  ScopedAfterHistoryWrite(const ScopedAfterHistoryWrite&) = delete;
  ScopedAfterHistoryWrite& operator=(const ScopedAfterHistoryWrite&) = delete;

 private:
  std::function<void()> m_previous;
};

//! A version to add with add_versions.
struct NewVersion {
  //! Drawn by the caller (generate_version_id), so it can be named before
  //! the history is written; a new one is drawn should the history hold it.
  std::string version_id;
  //! The version's text, which add_versions stores; or, with `stored`
  //! given, the text that storage::store_content_from put in the store.
  std::string text;
  std::optional<storage::StreamedText> stored;
  //! A proposal snapshot's text before the change, which the content store
  //! already holds (streamed from its backup).
  std::optional<storage::StreamedText> before;
  VersionSource source;
  VersionTrigger trigger = VersionTrigger::FileCreated;
  std::optional<std::string> description;
  std::optional<std::string> proposal_id;
};

//! Stores the texts of `versions` (those not stored already) and puts them,
//! in order, at the front of the file's history with one write under its
//! lock, each the parent of the next. A version of a proposal that the
//! history already holds (the same proposal, trigger, texts and
//! description: the same follow-up done again after an interruption) is not
//! added twice. Once written, every text they name is made sure of
//! (storage::keep_stored); when one cannot be stored again, the versions
//! this call put in are taken out and that error is returned. The id of
//! each version as it stands in the history, in order.
[[nodiscard]] util::Result<std::vector<std::string>> add_versions(const std::filesystem::path& root,
                                                                  std::string_view relative_path,
                                                                  std::vector<NewVersion> versions);

//! Stores `text` and puts a new version of it at the front of the file's
//! history, its parent the version that was at the front; its text made
//! sure of as by add_versions. The text is not compared with earlier
//! versions: an unchanged file gets a version too.
[[nodiscard]] util::Result<FileVersion> create_version(const std::filesystem::path& root,
                                                       std::string_view relative_path, std::string_view text,
                                                       const VersionSource& source, VersionTrigger trigger,
                                                       std::optional<std::string> description,
                                                       std::optional<std::string> proposal_id);

//! The snapshot of an accepted proposal: both texts are stored, the version
//! holds the text after and names the text before; trigger
//! "proposal_accepted".
[[nodiscard]] util::Result<FileVersion> create_proposal_version(const std::filesystem::path& root,
                                                                std::string_view relative_path,
                                                                std::string_view text_before,
                                                                std::string_view text_after,
                                                                const VersionSource& source,
                                                                std::optional<std::string> description,
                                                                std::string proposal_id);

//! The first version from the front with this id, if any.
[[nodiscard]] util::Result<std::optional<FileVersion>> get_version_by_id(const std::filesystem::path& root,
                                                                         std::string_view relative_path,
                                                                         std::string_view version_id);

//! The stored text of a version. Errors: "Version not found: {}", and those
//! of storage::load_content.
[[nodiscard]] util::Result<std::string> get_version_content_by_id(const std::filesystem::path& root,
                                                                  std::string_view relative_path,
                                                                  std::string_view version_id);

enum class RestoreOf {
  //! The version's own text: "Restored: …" / "Restored from …".
  Version,
  //! The text before a proposal snapshot: "Restored to before: …" /
  //! "Restored to before proposal from …".
  BeforeProposal,
};

//! The description of a version that restores `from`: built on its
//! description with an earlier restore prefix dropped, so restoring a
//! restore keeps one prefix, or on its time ("Mar 05 at 3:07 PM", UTC).
std::string describe_restore(const FileVersion& from, RestoreOf what);

//! Adds a version at the front that holds the text of version `version_id`
//! (trigger "restore"); the history is never rewound. Writing the file is
//! the caller's work. Errors: "Version not found: {}", and those of loading
//! the text and of create_version.
[[nodiscard]] util::Result<FileVersion> restore_to_version(const std::filesystem::path& root,
                                                           std::string_view relative_path,
                                                           std::string_view version_id, const VersionSource& source);

//! Replaces (or, with none, clears) the description of the first version
//! with this id. Error: "Version not found: {}" (nothing saved).
[[nodiscard]] util::Result<FileVersion> update_version_description(const std::filesystem::path& root,
                                                                   std::string_view relative_path,
                                                                   std::string_view version_id,
                                                                   std::optional<std::string> description);

//! Removes every version with this id; true when one was removed (nothing
//! is written otherwise). Content files stay for pruning.
[[nodiscard]] util::Result<bool> delete_version(const std::filesystem::path& root, std::string_view relative_path,
                                                std::string_view version_id);

//! Removes the file's version folder with everything in it. Error: "Failed
//! to delete version index directory: {}".
[[nodiscard]] util::Status delete_file_version_index(const std::filesystem::path& root,
                                                     std::string_view relative_path);

//! Moves a history to the file's new path after a rename or move: every
//! version gets the new `file_path`; a history already at the new path
//! keeps its versions first, the moved ones follow. The number of versions
//! moved (0, and nothing done, without a history). Both indexes are
//! changed under their locks (state::update_record_pair), so moves in
//! opposite directions at once both complete. Errors: those of loading and
//! saving, "Failed to rename version directory: {}".
[[nodiscard]] util::Result<std::uint64_t> migrate_file_version_history(const std::filesystem::path& root,
                                                                       std::string_view old_relative_path,
                                                                       std::string_view new_relative_path);

//! What a listing of the histories does with a folder named by the hash of
//! a long path whose index cannot be read: which path's history it is, is
//! not known.
enum class Unreadable {
  //! Fails with the read's error, as a prune must: it would take the texts
  //! of a history it cannot see.
  refuse,
  //! Leaves it out, for a caller that does without that one history.
  skip,
};

//! The project-relative paths that have a version folder (empty ones
//! too), in listing order; folder names that do not decode to UTF-8 are
//! left out. A folder named by the hash of a long path is listed by the
//! path its index names, when that path's folder it is; one without
//! versions, or without an index, names none. Errors: "Failed to read
//! versions directory: {}", "Failed to read directory entry: {}", and with
//! Unreadable::refuse those of reading a hashed folder's index ("Failed to
//! read version index: {}").
[[nodiscard]] util::Result<std::vector<std::string>> list_versioned_files(const std::filesystem::path& root,
                                                                          Unreadable unreadable = Unreadable::refuse);

//! The version folders as a prune must see them.
struct HistoryFolders {
  //! As list_versioned_files gives them.
  std::vector<std::string> paths;
  //! Every text named by the index of a folder that is not the history
  //! folder of a listed path: a hashed folder whose index names a path
  //! that does not hash to it, a name that is not the encoding of the path
  //! it decodes to (or decodes to none). No history lists them, and no
  //! prune takes them.
  std::set<std::string> other_texts;
};

//! The version folders, for a prune. Errors: those of list_versioned_files
//! with Unreadable::refuse, and of reading the index of a folder whose
//! texts go to `other_texts` ("Failed to read version index: {}").
[[nodiscard]] util::Result<HistoryFolders> list_history_folders(const std::filesystem::path& root);

//! The stored texts that the histories, readable or set aside, still need.
struct ReferencedTexts {
  //! Every text they name.
  std::set<std::string> texts;
  //! The indexes set aside as corrupt that cannot be read whole: their
  //! text is no complete JSON value (cut short, overwritten in part). What
  //! they named in the part they lost is not known, so while one of them
  //! lies there no stored text that no readable index names may go. Their
  //! paths below the project root
  //! (".tuvek.nosync/versions/a.md/index.json.corrupt.1700000000"), in
  //! listing order.
  std::vector<std::string> incomplete;
};

//! Every text that an index set aside as corrupt ("index.json.corrupt.*"
//! in any version folder) names: a version this program does not know (a
//! newer program's, on a synced folder) or a damaged file still holds the
//! user's history, whose texts no prune may take. The copy is read as text,
//! not parsed: every run of 64 lower-case hexadecimal digits counts, and of
//! a longer run every stored text whose name lies in it; a copy that is no
//! whole JSON text is listed in `incomplete` as well. Only regular files
//! are read, never through a link. Errors ("Failed to read version index:
//! {}"): the versions folder or a version folder cannot be listed, or a
//! copy cannot be read or is larger than 64 MiB; a prune must then stop, as
//! for any history it cannot read.
[[nodiscard]] util::Result<ReferencedTexts> read_set_aside_indexes(const std::filesystem::path& root);

//! Every content hash and before-hash that a version of any history names,
//! the other texts of list_history_folders and what read_set_aside_indexes
//! finds with them. Fails as a whole when one index cannot be loaded.
[[nodiscard]] util::Result<ReferencedTexts> collect_referenced_hashes(const std::filesystem::path& root);

//! Appends to `list` the root-relative paths ("/"-joined, invalid UTF-8
//! replaced) of the files at or below `folder` whose extension, lower-cased,
//! is "md" or "markdown". Only names starting with "." are skipped;
//! dependency and build folders are entered, and links to folders are
//! followed, also out of the project, until they lead back to a folder
//! being walked. A missing folder adds nothing. Errors: "Failed to read
//! directory: {}", "Failed to read entry: {}".
[[nodiscard]] util::Status collect_markdown_files_recursive(const std::filesystem::path& root,
                                                            const std::filesystem::path& folder,
                                                            std::vector<std::string>& list);

//! The project's Markdown files against their histories: changed since
//! their newest version, without history, or with history but gone. A file
//! that cannot be read, or whose history cannot be loaded or is empty, is
//! in no list. Errors: those of the walk and of list_versioned_files
//! (Unreadable::skip).
[[nodiscard]] util::Result<types::WorkingChanges> compute_working_changes(const std::filesystem::path& root);

}  // namespace versions::file_versions
