#pragma once

// Items of the project as wholes: folders made, items moved to the Trash,
// renamed and moved, and handed to the system.
//
// Many records of the core are kept per project-relative path: version
// histories, named versions, the activity feed, what the assistant has
// read, pending proposals, the link graph, the document text cache, the
// semantic index and the image cache. After a deletion or a rename on disk
// the commands tell each of them, in a fixed order, as the follow-ups
// below. Those steps are best effort: once the item has moved, none of
// them can fail the command.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace state {
class AppState;
}

namespace commands {

//! What a deletion or a rename tells the other subsystems. The defaults are
//! the subsystems' own operations; tests put recording doubles in their
//! place. Every failure is ignored by the commands.
struct ItemFollowUps {
  using Root = const std::filesystem::path&;
  //! (root, old path, new path), both project-relative.
  using PathMove = std::function<util::Status(Root, const std::string&, const std::string&)>;
  //! (root, path).
  using PathDrop = std::function<util::Status(Root, const std::string&)>;
  //! (state, root, old path, new path).
  using IndexMove = std::function<util::Status(state::AppState&, Root, const std::string&, const std::string&)>;

  // Version records and assistant reads, once per versioned file.
  std::function<util::Result<std::vector<std::string>>(Root)> list_versioned_files;
  PathMove migrate_file_version_history;
  PathMove migrate_named_versions_for_file;
  PathMove migrate_activity_for_file;
  PathMove migrate_reads_entry;
  //! (state, old path, new path, is folder).
  std::function<util::Status(state::AppState&, const std::string&, const std::string&, bool)> follow_move_in_proposals;
  //! (state, root, path, is folder); only tries the graph's lock.
  std::function<util::Status(state::AppState&, Root, const std::string&, bool)> remove_graph_entries;
  //! (state, root, old path, new path, is folder); only tries the graph's lock.
  std::function<util::Status(state::AppState&, Root, const std::string&, const std::string&, bool)>
      migrate_graph_entries;
  PathDrop invalidate_cache_entry;
  PathDrop invalidate_cache_entries_under_prefix;
  PathMove migrate_cache_entry;
  PathMove migrate_cache_entries_under_prefix;
  IndexMove migrate_semantic_entry;
  IndexMove migrate_semantic_entries_under_prefix;
  PathMove migrate_image_cache_entry;
  PathMove migrate_image_cache_entries_under_prefix;

  //! For tests: runs after the checks, just before the rename on disk.
  std::function<void()> before_rename;

  //! The subsystems' own operations.
  static ItemFollowUps subsystems();
};

//! Creates one folder (its parent must exist), permissions 0777 before the
//! creation mask. Errors: "No root path set", "Invalid path", "Symlinks are
//! not allowed", "Invalid path: no existing ancestor", "Invalid path: {}",
//! "Invalid root: {}", "Path escape attempt detected", "Failed to create
//! folder: {}".
[[nodiscard]] util::Status create_folder(state::AppState& state, std::string path);

//! Moves a file or folder of the project to the Trash, then drops its
//! link-graph and text-cache entries. Errors: "No root path set", "Invalid
//! path", "Invalid path: {}", "Invalid root: {}", "Path escape attempt
//! detected", "Cannot delete the project folder", "Failed to delete: {}".
[[nodiscard]] util::Status delete_item(state::AppState& state, std::string path);
[[nodiscard]] util::Status delete_item_in(state::AppState& state, const std::string& path,
                                          const ItemFollowUps& follow_ups);

//! Renames or moves a file or folder inside the project, never over
//! anything that stands at the new path, then carries every per-file record
//! over. Errors: "No root path set", "Invalid path", "Symlinks are not
//! allowed", "Invalid target path", "Invalid source path: {}", "Invalid
//! target parent: {}", "Invalid root: {}", "Path escape attempt detected",
//! "A file or folder named '{}' already exists", "Failed to rename: {}".
[[nodiscard]] util::Status rename_item(state::AppState& state, std::string old_path, std::string new_path);
[[nodiscard]] util::Status rename_item_in(state::AppState& state, const std::string& old_path,
                                          const std::string& new_path, const ItemFollowUps& follow_ups);

//! The path under which an item of the project is handed to the system
//! (the Trash, the file manager): its canonical parent folder joined with
//! its own last name, so that a symbolic link goes as itself, never as what
//! it points to. When the last name is "", "." or "..", the canonical path
//! itself. Error: `error_prefix` + ": {}".
[[nodiscard]] util::Result<std::filesystem::path> item_by_canonical_parent(const std::filesystem::path& joined,
                                                                          std::string_view error_prefix);

}  // namespace commands
