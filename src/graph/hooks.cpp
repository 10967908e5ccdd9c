#include "graph/hooks.h"

#include "graph/index.h"
#include "graph/upkeep.h"
#include "state/app_state.h"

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

void remove_file_entries(state::AppState& state, const std::filesystem::path& root, std::string_view relative_path,
                         bool is_folder) {
  const std::string removed(relative_path);
  with_index(state, root, {removed}, [&](types::GraphIndex& index) {
    index::remove_file_entries(index, root, removed, is_folder);
  });
}

void migrate_file_entries(state::AppState& state, const std::filesystem::path& root, std::string_view old_path,
                          std::string_view new_path, bool is_folder) {
  const std::string from(old_path);
  const std::string to(new_path);
  if (from == to) return;  // renamed onto itself: nothing moved
  with_index(state, root, {from, to}, [&](types::GraphIndex& index) {
    for (const auto& [key, destination] : index::move_file_entries(index, root, from, to, is_folder)) {
      // A rebuild that runs meanwhile re-reads both ends of every move.
      state.graph_upkeep->note_touched(key);
      state.graph_upkeep->note_touched(destination);
    }
  });
}

}  // namespace graph
