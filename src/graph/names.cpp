#include "graph/names.h"

#include <unordered_map>
#include <unordered_set>

#include "project/path_safety.h"

namespace graph::index {

namespace fs = std::filesystem;

util::Result<std::string> own_path(const fs::path& root, std::string_view relative) {
  auto checked = TRY(project::check_project_path(root, relative));
  return checked.canonical.lexically_relative(checked.canonical_root).generic_string();
}

std::vector<std::string> other_names(const types::GraphIndex& index, const fs::path& root,
                                     const std::vector<std::string>& paths) {
  std::unordered_set<std::string> owns;
  for (const auto& path : paths) {
    if (auto own = own_path(root, path)) owns.insert(std::move(*own));
  }
  std::vector<std::string> others;
  if (owns.empty()) return others;
  const std::unordered_set<std::string_view> given(paths.begin(), paths.end());
  // Only a name that is a link, or lies in a folder reached through one,
  // can lead elsewhere than its own path: each folder is looked at once,
  // each plain name costs one look at its entry.
  std::unordered_map<std::string, bool> linked_folders;
  auto linked_folder = [&](const std::string& folder) {
    if (folder.empty()) return false;
    auto [at, added] = linked_folders.try_emplace(folder, false);
    if (added) {
      auto own = own_path(root, folder);
      at->second = !own || *own != folder;
    }
    return at->second;
  };
  for (const auto& [key, entry] : index.files) {
    if (given.contains(key)) continue;
    const auto slash = key.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : key.substr(0, slash);
    if (!linked_folder(folder) && !project::is_symlink(project::join_root(root, key))) continue;
    if (auto own = own_path(root, key); own && owns.contains(*own)) others.push_back(key);
  }
  return others;
}

}  // namespace graph::index
