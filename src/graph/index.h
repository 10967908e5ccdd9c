#pragma once

// Building the link graph from the project's files, keeping it current as
// single files are written, deleted and moved, deriving backlinks, broken
// links and the tag index from the per-file entries, and resolving links to
// files. Operations that take an index work on one their caller has locked.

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

using Files = std::unordered_map<std::string, types::FileGraphEntry>;

//! Indexes the whole project at `root`: every viewable file outside the
//! skipped folders, text files parsed, then the derived data. Files that
//! cannot be read are left out. Needs no lock.
types::GraphIndex build_full_index(const std::filesystem::path& root);

//! Re-indexes one file: a missing file loses its entry; an unreadable or
//! binary one keeps what it had; a text file whose content hash is unchanged
//! changes nothing at all (`updated_at` included).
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
//! sources in byte order; a tie between keys in resolution goes to the
//! first key in that order.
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

//! The anchor form of a heading text: lower-cased, letters and digits kept,
//! runs of spaces, "-" and "_" as one "-", no trailing "-".
std::string slug(std::string_view heading_text);

//! Starts the full rebuild on a background thread and returns at once. The
//! thread builds without a lock, then, unless another project was opened
//! meanwhile, swaps the new index in (re-indexing the files written while it
//! ran), has it saved and runs `completion`. `after_build`, when given, runs
//! between the build and the swap (tests slow the rebuild with it).
void start_graph_rebuild(const std::filesystem::path& root, state::AppState& state, std::function<void()> completion,
                         std::function<void()> after_build = {});

// ---- resolution ----

//! Resolves the links of one index. Lookup tables (lower-cased keys, file
//! names and stems, the first path of each file name on disk) are made on
//! first need and kept, so resolving every link of a project costs one pass
//! over the keys and at most one walk of the folder tree. Several threads
//! may resolve through one resolver at once.
struct LookupTables;

class Resolver {
 public:
  Resolver(std::filesystem::path root, const Files& files);
  //! Uses the lookup tables that the index keeps up to date, when it has
  //! them for `root`.
  Resolver(std::filesystem::path root, const types::GraphIndex& index);
  Resolver(std::filesystem::path root, const Files& files, std::shared_ptr<LookupTables> tables);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  //! A link found in `source`: images and Markdown links relative to the
  //! source's folder; wiki links that look like paths relative first, then
  //! by name; other wiki links by name.
  std::optional<std::string> outgoing(std::string_view source, const types::OutgoingLink& link);
  std::optional<std::string> relative(std::string_view source, std::string_view target);
  std::optional<std::string> wiki(std::string_view target);
  //! The first file named `name` (any letter case) in a depth-first walk
  //! of the project in listing order, skipped folders left out.
  std::optional<std::string> by_file_name(std::string_view name);

 private:
  LookupTables& tables();

  std::filesystem::path m_root;
  const Files& m_files;
  std::shared_ptr<LookupTables> m_tables;
};

std::optional<std::string> resolve_outgoing_link(const std::filesystem::path& root, std::string_view source,
                                                 const types::OutgoingLink& link, const Files& files);
std::optional<std::string> resolve_relative_path(const std::filesystem::path& root, std::string_view source,
                                                 std::string_view target, const Files& files);
std::optional<std::string> resolve_wiki_link(const std::filesystem::path& root, std::string_view target,
                                             const Files& files);
//! The first file named `name` (any letter case) at or below `folder`, as
//! a path relative to `root`. Folder links are followed, never around a
//! cycle.
std::optional<std::string> find_file_by_name(const std::filesystem::path& root, const std::filesystem::path& folder,
                                             std::string_view name);

// ---- link rewrites ----

//! Plans the rewrite of every link that resolves to `old_path` (which the
//! index still holds) so that it points to `new_path`. A linking file that
//! the move itself carries (the moved file linking to itself, or a file in
//! a moved folder) is named by `moved_source` under its new path, and its
//! relative link texts are computed from there.
std::vector<types::LinkReplacement> scan_links_for_rename(
    const types::GraphIndex& index, const std::filesystem::path& root, std::string_view old_path,
    std::string_view new_path, Resolver* resolver = nullptr,
    const std::function<std::string(const std::string&)>& moved_source = {});

//! What an apply achieved: the files rewritten, and the error that stopped
//! it, if one did.
struct AppliedReplacements {
  std::vector<std::string> rewritten;
  std::optional<std::string> error;
};
//! Rewrites the planned links on disk, file by file; a replacement whose
//! line no longer holds its old text is skipped, a file with no change is
//! not written. Stops at the first file that cannot be read or written.
AppliedReplacements apply_link_replacements(const std::filesystem::path& root,
                                            const std::vector<types::LinkReplacement>& replacements);

//! Turns the wiki link to `target` on line `line` into plain text.
[[nodiscard]] std::optional<std::string> remove_wiki_link_in_file(const std::filesystem::path& root,
                                                                  std::string_view file_path, std::uint64_t line,
                                                                  std::string_view target);
//! Points the wiki links to `old_target` on line `line` at `new_target`.
[[nodiscard]] std::optional<std::string> update_wiki_link_in_file(const std::filesystem::path& root,
                                                                  std::string_view file_path, std::uint64_t line,
                                                                  std::string_view old_target,
                                                                  std::string_view new_target);

//! Refuses a project-relative path that is absolute, climbs out, or leads
//! out through a link ("{reason}: {path}"); a missing path passes.
[[nodiscard]] std::optional<std::string> refuse_outside_path(const std::filesystem::path& root,
                                                             std::string_view file_path);

}  // namespace graph::index
