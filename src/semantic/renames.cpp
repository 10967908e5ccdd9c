#include "semantic/renames.h"

#include "project/path_safety.h"
#include "semantic/persistence.h"
#include "state/project_walk.h"
#include "util/time.h"
#include "util/utf8.h"

namespace semantic {
namespace {

std::string now_text() { return util::format_rfc3339(util::now(), util::UtcSuffix::Offset); }

// Saves a copy taken under the lock, after letting go of it, so the write
// never blocks other users of the index. A failed save fails no command: it
// is owed, and the next update writes the keys again.
void save_copy(const std::filesystem::path& root, const types::SemanticIndex& copy, const StoreWrites& writes) {
  writes.note(persistence::save_semantic_index(root, copy));
}

// `index` with `moves` made in their order (a move may take what an
// earlier one put in place), each entry moved stamped now; none when
// nothing moved.
std::optional<types::SemanticIndex> with_moves(const types::SemanticIndex& index,
                                               const std::vector<std::pair<std::string, std::string>>& moves) {
  std::optional<types::SemanticIndex> copy;
  const std::string now = now_text();
  for (const auto& [old_path, new_path] : moves) {
    const auto& files = copy ? copy->files : index.files;
    if (!files.contains(old_path)) continue;
    if (!copy) copy = index;
    auto node = copy->files.extract(old_path);
    node.mapped().indexed_at = now;
    copy->files.insert_or_assign(new_path, std::move(node.mapped()));
  }
  return copy;
}

std::string_view without_trailing_slash(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<std::string> normalize_to_relative(const std::filesystem::path& root, std::string_view path) {
  std::string relative;
  if (path.starts_with('/')) {
    auto rest = state::root_relative_path(path, root.native());
    if (!rest) return std::nullopt;
    relative = util::decode_utf8_lossy(*rest);
  } else {
    relative = std::string(path);
  }
  if (!project::screen_relative_path(relative)) return std::nullopt;
  // An existing path must resolve inside the project (links included).
  std::error_code error;
  auto joined = project::join_root(root, relative);
  if (std::filesystem::symlink_status(joined, error).type() != std::filesystem::file_type::not_found && !error) {
    if (!project::resolve_project_path(root, relative)) return std::nullopt;
  }
  return relative;
}

void migrate_semantic_entry(const std::filesystem::path& root, const SemanticIndexHandle& index,
                            std::string_view old_path, std::string_view new_path, const StoreWrites& writes) {
  migrate_semantic_entries(root, index, {{std::string(old_path), std::string(new_path)}}, writes);
}

void migrate_semantic_entries(const std::filesystem::path& root, const SemanticIndexHandle& index,
                              const std::vector<std::pair<std::string, std::string>>& moves,
                              const StoreWrites& writes, Unloaded unloaded) {
  std::shared_ptr<const types::SemanticIndex> published;
  {
    auto locked = index->lock();
    if (!*locked) {
      // Held meanwhile, so that no index is put in place from the file
      // while it changes.
      if (unloaded == Unloaded::stored) {
        if (auto moved = with_moves(persistence::load_semantic_index(root), moves)) save_copy(root, *moved, writes);
      }
      return;
    }
    // The published index never changes: the moved keys go into a copy,
    // which takes its place.
    auto moved = with_moves(**locked, moves);
    if (!moved) return;
    published = std::make_shared<const types::SemanticIndex>(std::move(*moved));
    *locked = published;
  }
  save_copy(root, *published, writes);
}

void migrate_semantic_entries_under_prefix(const std::filesystem::path& root, const SemanticIndexHandle& index,
                                           std::string_view old_folder, std::string_view new_folder,
                                           const StoreWrites& writes) {
  // One trailing "/" is dropped from both alike: old "a/" and new "b" must
  // give "b/x.md", not "bx.md".
  old_folder = without_trailing_slash(old_folder);
  new_folder = without_trailing_slash(new_folder);
  const std::string prefix = std::string(old_folder) + "/";
  std::shared_ptr<const types::SemanticIndex> published;
  {
    auto locked = index->lock();
    if (!*locked) return;
    std::vector<std::string> keys;
    for (const auto& [key, entry] : (*locked)->files) {
      if (key.starts_with(prefix)) keys.push_back(key);
    }
    if (keys.empty()) return;
    auto copy = std::make_shared<types::SemanticIndex>(**locked);
    const std::string now = now_text();
    for (const auto& key : keys) {
      auto node = copy->files.extract(key);
      node.mapped().indexed_at = now;
      std::string new_key = std::string(new_folder) + key.substr(old_folder.size());
      copy->files.insert_or_assign(std::move(new_key), std::move(node.mapped()));
    }
    published = copy;
    *locked = published;
  }
  save_copy(root, *published, writes);
}

}  // namespace semantic
