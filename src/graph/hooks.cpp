#include "graph/hooks.h"

#include "graph/index.h"
#include "graph/upkeep.h"
#include "state/app_state.h"
#include "util/time.h"

namespace graph {

namespace {

// Runs `change` on the index when the graph lock is free; otherwise leaves
// the paths to the next holder. Either way the paths are noted for a
// rebuild that runs, and the index is queued for writing when it changed.
template <typename Change>
void with_index(state::AppState& state, const std::filesystem::path& root, const std::vector<std::string>& paths,
                Change&& change) {
  auto& upkeep = *state.graph_upkeep;
  const std::uint64_t generation = state.graph_generation->load();
  for (const auto& path : paths) upkeep.note_touched(path);
  auto locked = state.graph_index->try_lock();
  if (!locked) {
    for (const auto& path : paths) upkeep.note_missed(root, generation, path);
    upkeep.request_save(root, generation);
    return;
  }
  std::string before = (*locked)->updated_at;
  upkeep.apply_missed(**locked, root, generation);
  change(**locked);
  bool changed = (*locked)->updated_at != before;
  locked.reset();
  if (changed) upkeep.request_save(root, generation);
}

}  // namespace

void update_file_entry(state::AppState& state, const std::filesystem::path& root, std::string_view relative_path) {
  std::string path(relative_path);
  with_index(state, root, {path}, [&](types::GraphIndex& index) { index::update_file_entry(index, root, path); });
}

namespace {

bool at_or_below(std::string_view key, std::string_view path, bool is_folder) {
  if (key == path) return true;
  return is_folder && key.size() > path.size() && key.starts_with(path) && key[path.size()] == '/';
}

}  // namespace

void remove_file_entries(state::AppState& state, const std::filesystem::path& root, std::string_view relative_path,
                         bool is_folder) {
  const std::string removed(relative_path);
  with_index(state, root, {removed}, [&](types::GraphIndex& index) {
    std::erase_if(index.files, [&](const auto& item) { return at_or_below(item.first, removed, is_folder); });
    index::remove_file_entry(index, root, removed);
  });
}

void migrate_file_entries(state::AppState& state, const std::filesystem::path& root, std::string_view old_path,
                          std::string_view new_path, bool is_folder) {
  const std::string from(old_path);
  const std::string to(new_path);
  if (from == to) return;  // renamed onto itself: nothing moved
  with_index(state, root, {from, to}, [&](types::GraphIndex& index) {
    std::vector<std::string> moved;
    for (const auto& [key, entry] : index.files) {
      if (at_or_below(key, from, is_folder)) moved.push_back(key);
    }
    for (const auto& key : moved) {
      std::string destination = to + key.substr(from.size());
      // A rebuild that runs meanwhile re-reads both ends of every move.
      state.graph_upkeep->note_touched(key);
      state.graph_upkeep->note_touched(destination);
      index::migrate_file_entry(index, key, destination);
    }
    index::refresh_derived_data(index, root);
    index.updated_at = util::format_rfc3339(util::now(), util::UtcSuffix::Offset);
  });
}

}  // namespace graph
