#include "commands/items.h"

#include "assistant/hooks.h"
#include "commands/image_cache.h"
#include "commands/root.h"
#include "graph/hooks.h"
#include "platform/rename.h"
#include "project/files.h"
#include "project/path_safety.h"
#include "semantic/renames.h"
#include "semantic/store_writes.h"
#include "state/app_state.h"
#include "text_cache.h"
#include "util/diagnostics.h"
#include "util/os_error.h"
#include "util/path_parts.h"
#include "versions/activity.h"
#include "versions/file_versions.h"
#include "versions/hooks.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace commands {
namespace {

constexpr project::BeneathTexts CREATE_TEXTS{"Path escape attempt detected", "Failed to create folder"};
constexpr project::BeneathTexts RENAME_TEXTS{"Path escape attempt detected", "Failed to rename"};

bool path_exists(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

bool names_folder(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder a path names its item in, by its parts: "/a/b/" has "/a", and
// "/" has none (an absolute relative path replaces the root when joined,
// so this is how "/" is refused). std::filesystem would answer "/a/b" and
// "/".
std::optional<fs::path> parent_of(const fs::path& path) {
  auto parts = util::path_parts(path.native());
  if (parts.empty()) return std::nullopt;
  std::string parent = path.native().starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parent.empty() && !parent.ends_with('/')) parent.push_back('/');
    parent.append(parts[i]);
  }
  return fs::path(parent);
}

// The joined path, or "Invalid path" when it holds a zero byte that the
// system would cut it at.
util::Result<fs::path> joined_path(const fs::path& root, std::string_view relative) {
  TRY_STATUS(project::require_no_nul(relative));
  return project::join_root(root, relative);
}

bool under(const std::string& path, const std::string& folder) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// Never replaces what stands at `to`: an item made there after the checks
// stays, and the rename fails. A rename onto the item itself (another
// letter case on a volume that ignores case, or the same name) must be the
// plain one.
int rename_item_entry(const project::EntryBeneathRoot& from, const project::EntryBeneathRoot& to, bool onto_itself) {
  const char* from_name = from.name.c_str();
  const char* to_name = to.name.c_str();
  if (!onto_itself) return platform::rename_no_replace(from.folder.get(), from_name, to.folder.get(), to_name);
  return ::renameat(from.folder.get(), from_name, to.folder.get(), to_name) == 0 ? 0 : errno;
}

// The version records and assistant reads of one moved file. The rename
// stands whatever they do; a history left behind is reported, as the file
// would otherwise seem to have lost it without a word.
void migrate_file_records(const ItemFollowUps& follow_ups, const fs::path& root, const std::string& old_path,
                          const std::string& new_path) {
  if (auto moved = follow_ups.migrate_file_version_history(root, old_path, new_path); !moved) {
    util::print_diagnostic("Warning: Failed to move the version history of " + old_path + " to " + new_path + ": " +
                           moved.error());
  }
  (void)follow_ups.migrate_named_versions_for_file(root, old_path, new_path);
  (void)follow_ups.migrate_activity_for_file(root, old_path, new_path);
  (void)follow_ups.migrate_reads_entry(root, old_path, new_path);
}

template <typename Result>
util::Status ignore_value(Result&& result) {
  if (!result) return util::fail(std::move(result).error());
  return {};
}

}  // namespace

ItemFollowUps ItemFollowUps::subsystems() {
  ItemFollowUps f;
  // A history that cannot be read stays where it is; the others follow.
  f.list_versioned_files = [](Root root) {
    return versions::file_versions::list_versioned_files(root, versions::file_versions::Unreadable::skip);
  };
  f.migrate_file_version_history = [](Root root, const std::string& from, const std::string& to) {
    return ignore_value(versions::file_versions::migrate_file_version_history(root, from, to));
  };
  f.migrate_named_versions_for_file = [](Root root, const std::string& from, const std::string& to) {
    return versions::migrate_named_versions_for_file(root, from, to);
  };
  f.migrate_activity_for_file = [](Root root, const std::string& from, const std::string& to) {
    return ignore_value(versions::activity::migrate_activity_for_file(root, from, to));
  };
  f.migrate_reads_entry = [](Root root, const std::string& from, const std::string& to) -> util::Status {
    assistant::migrate_reads_entry(root, from, to);
    return {};
  };
  f.follow_move_in_proposals = [](state::AppState& state, const std::string& from, const std::string& to,
                                  bool folder) -> util::Status {
    assistant::follow_move_in_proposals(state, from, to, folder);
    return {};
  };
  f.remove_graph_entries = [](state::AppState& state, Root root, const std::string& path,
                              bool folder) -> util::Status {
    graph::remove_file_entries(state, root, path, folder);
    return {};
  };
  f.migrate_graph_entries = [](state::AppState& state, Root root, const std::string& from, const std::string& to,
                               bool folder) -> util::Status {
    graph::migrate_file_entries(state, root, from, to, folder);
    return {};
  };
  f.invalidate_cache_entry = [](Root root, const std::string& path) -> util::Status {
    text_cache::invalidate_cache_entry(root, path);
    return {};
  };
  f.invalidate_cache_entries_under_prefix = [](Root root, const std::string& folder) -> util::Status {
    text_cache::invalidate_cache_entries_under_prefix(root, folder);
    return {};
  };
  f.migrate_cache_entry = [](Root root, const std::string& from, const std::string& to) -> util::Status {
    text_cache::migrate_cache_entry(root, from, to);
    return {};
  };
  f.migrate_cache_entries_under_prefix = [](Root root, const std::string& from, const std::string& to) -> util::Status {
    text_cache::migrate_cache_entries_under_prefix(root, from, to);
    return {};
  };
  f.migrate_semantic_entry = [](state::AppState& state, Root root, const std::string& from,
                                const std::string& to) -> util::Status {
    semantic::migrate_semantic_entry(root, state.semantic_index, from, to, semantic::StoreWrites::of(state));
    return {};
  };
  f.migrate_semantic_entries_under_prefix = [](state::AppState& state, Root root, const std::string& from,
                                               const std::string& to) -> util::Status {
    semantic::migrate_semantic_entries_under_prefix(root, state.semantic_index, from, to,
                                                    semantic::StoreWrites::of(state));
    return {};
  };
  f.migrate_image_cache_entry = [](Root root, const std::string& from, const std::string& to) -> util::Status {
    commands::migrate_image_cache_entry(root, from, to);
    return {};
  };
  f.migrate_image_cache_entries_under_prefix = [](Root root, const std::string& from,
                                                  const std::string& to) -> util::Status {
    commands::migrate_image_cache_entries_under_prefix(root, from, to);
    return {};
  };
  return f;
}

util::Result<fs::path> item_by_canonical_parent(const fs::path& joined, std::string_view error_prefix) {
  fs::path name = joined.filename();
  if (name.empty() || name == "." || name == "..") return project::canonical_path(joined, error_prefix);
  return TRY(project::canonical_path(joined.parent_path(), error_prefix)) / name;
}

util::Status create_folder(state::AppState& state, std::string path) {
  fs::path root = TRY(current_root(state));
  fs::path joined = TRY(joined_path(root, path));
  if (path_exists(joined) && project::is_symlink(joined)) return util::fail("Symlinks are not allowed");
  auto parent = parent_of(joined);
  if (!parent) return util::fail("Invalid path");
  if (path_exists(*parent) && project::is_symlink(*parent)) return util::fail("Symlinks are not allowed");

  // The nearest path that exists decides where the new folder would land.
  std::optional<fs::path> existing = joined;
  while (existing && !path_exists(*existing)) existing = parent_of(*existing);
  if (!existing) return util::fail("Invalid path: no existing ancestor");
  if (project::is_symlink(*existing)) return util::fail("Symlinks are not allowed");
  auto checked = TRY(project::check_inside_root(root, *existing));

  // Only the one folder named is made: when it is there already, or more
  // than one name is missing, mkdir would refuse as these do.
  auto missing = util::path_parts(joined.native());
  std::size_t found = std::min(missing.size(), util::path_parts(existing->native()).size());
  missing.erase(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(found));
  if (missing.empty()) return util::fail("Failed to create folder: " + util::os_error_text(EEXIST));
  if (missing.size() > 1) return util::fail("Failed to create folder: " + util::os_error_text(ENOENT));
  // The folder it goes into is opened beneath the root, so a link swapped
  // in after the checks cannot carry the new folder elsewhere.
  auto folder = TRY(project::open_beneath_root(root, checked, O_PATH | O_DIRECTORY, CREATE_TEXTS));
  std::string name(missing.front());
  if (::mkdirat(folder.get(), name.c_str(), 0777) != 0) {
    return util::fail("Failed to create folder: " + util::os_error_text(errno));
  }
  return {};
}

util::Status delete_item(state::AppState& state, std::string path) {
  return delete_item_in(state, path, ItemFollowUps::subsystems());
}

util::Status delete_item_in(state::AppState& state, const std::string& path, const ItemFollowUps& follow_ups) {
  fs::path root = TRY(current_root(state));
  fs::path joined = TRY(joined_path(root, path));
  TRY(project::resolve_inside_root(root, joined));
  // What the Trash gets: a link goes itself, and "a/.." is the folder it
  // names, so the project folder cannot slip through by another spelling.
  fs::path item = TRY(item_by_canonical_parent(joined, "Invalid path"));
  fs::path canonical_root = TRY(project::canonical_path(root, "Invalid root"));
  if (item == canonical_root) return util::fail("Cannot delete the project folder");
  if (!TRY(project::is_inside_root(item, canonical_root))) return util::fail("Path escape attempt detected");
  bool folder = names_folder(joined);

  if (auto trashed = project::trash_project_item(root, {item, canonical_root}); !trashed) {
    return util::fail("Failed to delete: " + trashed.error());
  }

  (void)follow_ups.remove_graph_entries(state, root, path, folder);
  if (folder) {
    (void)follow_ups.invalidate_cache_entries_under_prefix(root, path);
  } else {
    (void)follow_ups.invalidate_cache_entry(root, path);
  }
  return {};
}

util::Status rename_item(state::AppState& state, std::string old_path, std::string new_path) {
  return rename_item_in(state, old_path, new_path, ItemFollowUps::subsystems());
}

util::Status rename_item_in(state::AppState& state, const std::string& old_path, const std::string& new_path,
                            const ItemFollowUps& follow_ups) {
  fs::path root = TRY(current_root(state));
  fs::path source = TRY(joined_path(root, old_path));
  fs::path target = TRY(joined_path(root, new_path));
  if (project::is_symlink(source)) return util::fail("Symlinks are not allowed");
  auto target_parent = parent_of(target);
  if (!target_parent) return util::fail("Invalid target path");
  if (path_exists(*target_parent) && project::is_symlink(*target_parent)) {
    return util::fail("Symlinks are not allowed");
  }

  fs::path canonical_source = TRY(project::canonical_path(source, "Invalid source path"));
  fs::path canonical_parent = TRY(project::canonical_path(*target_parent, "Invalid target parent"));
  fs::path canonical_root = TRY(project::canonical_path(root, "Invalid root"));
  bool source_inside = TRY(project::is_inside_root(canonical_source, canonical_root));
  if (!source_inside || !TRY(project::is_inside_root(canonical_parent, canonical_root))) {
    return util::fail("Path escape attempt detected");
  }

  bool onto_itself = false;
  if (path_exists(target)) {
    std::error_code error;
    auto existing = fs::canonical(target, error);
    onto_itself = !error && existing == canonical_source;
    if (!onto_itself) {
      auto slash = new_path.rfind('/');
      std::string name = slash == std::string::npos ? new_path : new_path.substr(slash + 1);
      return util::fail("A file or folder named '" + name + "' already exists");
    }
  }
  bool folder = names_folder(source);

  // Both ends are opened beneath the root by the folders that hold them,
  // so a folder swapped for a link after the checks cannot take the rename
  // out of the project.
  auto from = TRY(project::open_parent_beneath_root(root, project::CheckedPath{canonical_source, canonical_root}, RENAME_TEXTS));
  fs::path destination = canonical_parent / std::string(util::path_parts(target.native()).back());
  auto to = TRY(project::open_parent_beneath_root(root, project::CheckedPath{destination, canonical_root}, RENAME_TEXTS));
  if (follow_ups.before_rename) follow_ups.before_rename();
  if (int error = rename_item_entry(from, to, onto_itself)) {
    return util::fail("Failed to rename: " + util::os_error_text(error));
  }

  // Every record follows, in this order; a failure of one stops none of
  // the others.
  if (!folder) {
    migrate_file_records(follow_ups, root, old_path, new_path);
  } else if (auto versioned = follow_ups.list_versioned_files(root)) {
    for (const auto& path : *versioned) {
      if (under(path, old_path)) migrate_file_records(follow_ups, root, path, new_path + path.substr(old_path.size()));
    }
  }
  (void)follow_ups.follow_move_in_proposals(state, old_path, new_path, folder);
  (void)follow_ups.migrate_graph_entries(state, root, old_path, new_path, folder);
  if (folder) {
    (void)follow_ups.migrate_cache_entries_under_prefix(root, old_path, new_path);
    (void)follow_ups.migrate_semantic_entries_under_prefix(state, root, old_path, new_path);
    (void)follow_ups.migrate_image_cache_entries_under_prefix(root, old_path, new_path);
  } else {
    (void)follow_ups.migrate_cache_entry(root, old_path, new_path);
    (void)follow_ups.migrate_semantic_entry(state, root, old_path, new_path);
    (void)follow_ups.migrate_image_cache_entry(root, old_path, new_path);
  }
  return {};
}

}  // namespace commands
