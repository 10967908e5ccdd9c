// The full rebuild on a background thread: built without a lock, swapped in
// under it unless another project was opened meanwhile; and what both
// rebuilds carry over from the index they replace.

#include <utility>

#include "graph/index.h"
#include "graph/upkeep.h"
#include "state/app_state.h"

namespace graph::index {

namespace fs = std::filesystem;
using types::GraphIndex;

void keep_external_tags(const GraphIndex& old_index, GraphIndex& fresh) {
  bool kept = false;
  for (auto& [path, entry] : fresh.files) {
    auto old = old_index.files.find(path);
    if (old == old_index.files.end() || old->second.tags_source != types::TAGS_EXTERNAL) continue;
    if (old->second.content_hash != entry.content_hash) continue;
    entry.tags = old->second.tags;
    entry.tags_source = old->second.tags_source;
    kept = true;
  }
  if (kept) rebuild_tags_index(fresh);
}

void start_graph_rebuild(const fs::path& root, state::AppState& state, std::function<void()> completion,
                         std::function<void()> after_build) {
  const std::uint64_t snapshot = state.graph_generation->load();
  auto index = state.graph_index;
  auto generation = state.graph_generation;
  // The upkeep joins this thread before it goes, so a plain pointer is safe.
  graph::IndexUpkeep* upkeep = state.graph_upkeep.get();
  upkeep->begin_rebuild();
  upkeep->spawn_rebuild([=, completion = std::move(completion), after_build = std::move(after_build)] {
    GraphIndex built = build_full_index(root);
    if (after_build) after_build();
    bool swapped = false;
    // The index that the swap replaces, freed once the lock is let go: in a
    // large project that takes a good part of a second.
    GraphIndex replaced;
    {
      auto locked = index->lock();
      // Checked again under the lock: opening a project replaces the index
      // and counts the generation inside this same lock.
      if (generation->load() == snapshot) {
        keep_external_tags(*locked, built);
        replaced = std::exchange(*locked, std::move(built));
        // Files written, removed or moved while the build ran may be older
        // in what it read than in what the writes left.
        update_entries_at_or_below(*locked, root, upkeep->touched_paths());
        upkeep->apply_missed(*locked, root, snapshot);
        swapped = true;
      }
    }
    // Otherwise another project was opened meanwhile: "Graph rebuild:
    // project changed, discarding results" (a log record nobody shows).
    if (swapped) {
      upkeep->request_save(root, snapshot);
      if (completion) completion();
    }
    replaced = {};
    built = {};
    upkeep->finish_rebuild();
  });
}

}  // namespace graph::index
