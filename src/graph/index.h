#pragma once

// Building the link graph from the project's files, keeping it current as
// single files are written, deleted and moved, deriving backlinks, broken
// links and the tag index from the per-file entries, and the full rebuild in
// the background. Resolving links is in graph/resolution.h, rewriting them
// in graph/rewrites.h. Operations that take an index work on one their
// caller has locked.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/types.h"

namespace state {
class AppState;
}

namespace graph::index {

//! Indexes the whole project at `root`: every viewable file outside the
//! skipped folders, text files parsed, then the derived data. Files that
//! cannot be read are left out. Needs no lock.
types::GraphIndex build_full_index(const std::filesystem::path& root);

// The changes below move `updated_at` when a record changed (an entry, its
// content hash included, or a list of the derived data), and only then, in
// an index that keeps its derived data current; they count the keys they
// touched in the index's journal of changes (see `changes_since`).

//! Re-indexes one file: a missing file loses its entry; an unreadable or
//! binary one keeps what it had, and so does a PDF, picture or DOCX file
//! that is indexed already (its entry does not follow its bytes); a text
//! file whose content hash is unchanged changes nothing at all.
void update_file_entry(types::GraphIndex& index, const std::filesystem::path& root, std::string_view path);
//! update_file_entry for several files, the derived data brought up to date
//! once.
void update_file_entries(types::GraphIndex& index, const std::filesystem::path& root,
                         const std::vector<std::string>& paths);
//! update_file_entries for paths that may name folders, as the updates
//! left for a later holder of the graph lock remember them: a path stands
//! also for every entry below it and, when it is a folder on disk, for
//! every file the full build would list below it (a folder moved or
//! removed while the update waited).
void update_entries_at_or_below(types::GraphIndex& index, const std::filesystem::path& root,
                                const std::vector<std::string>& paths);
//! Drops one key (a folder's path drops nothing below it).
void remove_file_entry(types::GraphIndex& index, const std::filesystem::path& root, std::string_view path);
//! Moves one key's records to a new key, nothing re-resolved.
void migrate_file_entry(types::GraphIndex& index, std::string_view old_path, std::string_view new_path);

//! After `path` was deleted: drops its entry, or for a folder (`is_folder`)
//! the entries at and below it, and brings the derived data up to date.
void remove_file_entries(types::GraphIndex& index, const std::filesystem::path& root, std::string_view path,
                         bool is_folder);
//! After `old_path` was moved to `new_path`: moves its entry, or for a
//! folder the entries below it ("old_path/…" becomes "new_path/…"), and
//! brings the derived data up to date. Returns the keys moved, as (old, new).
std::vector<std::pair<std::string, std::string>> move_file_entries(types::GraphIndex& index,
                                                                   const std::filesystem::path& root,
                                                                   std::string_view old_path,
                                                                   std::string_view new_path, bool is_folder);
//! Gives the entry of `path` (made when missing) the tags `tags`, marked as
//! set from outside the text.
void set_external_tags(types::GraphIndex& index, const std::filesystem::path& root, std::string_view path,
                       std::vector<std::string> tags);

//! Backlinks, broken links and the tag index rebuilt from `files`, resolving
//! each link once; `updated_at` untouched. Lists follow the paths of their
//! sources in byte order; a wiki name that several files bear resolves to
//! the one nearest the linking file (Resolver::wiki).
void refresh_derived_data(types::GraphIndex& index, const std::filesystem::path& root);
void rebuild_backlinks(types::GraphIndex& index, const std::filesystem::path& root);
void rebuild_broken_links(types::GraphIndex& index, const std::filesystem::path& root);
void rebuild_tags_index(types::GraphIndex& index);
//! The derived data as `refresh_derived_data` would make it: rebuilt whole
//! only when the index does not know it to be current (loaded from a file,
//! copied, or changed other than through this module).
//!
//! The functions above keep the derived data current by re-resolving only
//! the links a change can affect: the changed files' own links, and links
//! whose resolution looked up a path, name or stem that the change added or
//! removed. They learn of changes on disk only through their callers: a file
//! that appears or goes without them is seen by the links that a later
//! change re-resolves, and by the next full rebuild.
void ensure_derived_data(types::GraphIndex& index, const std::filesystem::path& root);

//! A copy of `index` (without what keeps its derived data current), made
//! on the worker threads: for a save that copies the index under its lock.
types::GraphIndex copy_index(const types::GraphIndex& index);

//! What changed in `index` since `since`, a generation an earlier answer
//! gave; the whole index is to be read when that cannot be told (no
//! generation, another index's, or one older than the index's journal
//! keeps). The first call starts the journal, which the changes made through
//! this module then fill.
types::GraphChanges changes_since(types::GraphIndex& index, const std::optional<std::string>& since);

//! The anchor form of a heading text: lower-cased, letters and digits kept,
//! runs of spaces, "-" and "_" as one "-", no trailing "-".
std::string slug(std::string_view heading_text);

//! Gives the entries of `fresh`, a rebuild of the index `old_index`, the
//! tags that were set on them from outside the text, for files whose content
//! is what it was (always so for files that are not parsed): both rebuilds
//! keep them.
void keep_external_tags(const types::GraphIndex& old_index, types::GraphIndex& fresh);

//! Starts the full rebuild on a background thread and returns at once. The
//! thread builds without a lock, then, unless another project was opened
//! meanwhile, swaps the new index in (re-indexing the files written while it
//! ran), has it saved and runs `completion`. `after_build`, when given, runs
//! between the build and the swap (tests slow the rebuild with it).
void start_graph_rebuild(const std::filesystem::path& root, state::AppState& state, std::function<void()> completion,
                         std::function<void()> after_build = {});

}  // namespace graph::index
