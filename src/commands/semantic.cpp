/*
 * Starts indexing jobs and answers queries from the index held in the shared state. A rebuild
 * request loads the stored index, publishes it, then picks between the fast load and a full
 * rebuild. An update first offers its paths to a rebuild, and starts its own job only when they
 * are not taken. Jobs report through callbacks that forward JSON to the page, while the listing
 * and status commands read what the state holds at that moment.
 */
#include "commands/semantic.h"

#include "app_handle.h"
#include "json/codec.h"
#include "semantic/jobs.h"
#include "semantic/model_folder.h"
#include "semantic/persistence.h"
#include "semantic/query.h"
#include "state/app_state.h"

namespace commands {

namespace {

namespace fs = std::filesystem;

util::Result<fs::path> project_root(state::AppState& state) {
  auto root = state.current_root();
  if (!root) return util::fail("No root path set");
  return fs::path(*root);
}

// Without a handle the event is dropped, so commands and jobs work the same with no page to tell.
void emit(const std::shared_ptr<AppHandle>& app, std::string_view event, std::string payload) {
  if (app) app->emit(event, std::move(payload));
}

// Each callback holds its own copy of the shared handle, so the handle lives as long as the job
// keeps these events. The scan paths callback stays unset for incremental updates.
semantic::JobEvents job_events(const std::shared_ptr<AppHandle>& app, bool with_scan_paths) {
  semantic::JobEvents events;
  if (with_scan_paths)
    events.scan_paths = [app](const std::vector<std::string>& paths) {
      emit(app, "semantic-scan-paths", json::to_compact(paths));
    };
  events.file_started = [app](const std::string& path) { emit(app, "semantic-file-started", json::to_compact(path)); };
  events.file_indexed = [app](const std::string& path) { emit(app, "semantic-file-indexed", json::to_compact(path)); };
  return events;
}

enum class Job { FastLoad, Rebuild };

// Loads index.json into the state and decides: the fast load when the
// index lists files, both stores' headers match it and no file changed;
// a full rebuild otherwise, and while a write of the store is owed, which
// the fast load would leave unwritten.
Job load_and_decide(const fs::path& root, const semantic::SharedSemantic& shared) {
  auto loaded = std::make_shared<const semantic::types::SemanticIndex>(semantic::persistence::load_semantic_index(root));
  // Published before the decision, so the index is in the state whichever job follows. The checks
  // below use this same object, even if another index replaces it in the state meanwhile.
  shared.index->set(loaded);
  if (loaded->files.empty() || shared.status->get().unsaved) return Job::Rebuild;
  bool vectors_match = semantic::persistence::validate_embeddings_header(root, loaded->embedding_dim, loaded->total_chunks);
  bool texts_match = semantic::persistence::validate_chunks_header(root, loaded->total_chunks);
  auto changes = semantic::scan_for_changes(root, loaded.get());
  // All three must hold: with both headers matching, a single changed path still means a rebuild.
  return vectors_match && texts_match && changes.empty() ? Job::FastLoad : Job::Rebuild;
}

void emit_hot_enqueued(const std::shared_ptr<AppHandle>& app, const std::vector<std::string>& paths) {
  emit(app, "semantic-hot-enqueued", json::to_compact(paths));
}

}  // namespace

util::Status rebuild_semantic_index(state::AppState& state, std::shared_ptr<AppHandle> app) {
  fs::path root = TRY(project_root(state));
  fs::path model_dir = TRY(semantic::model_dir());
  if (!semantic::is_model_available_in(model_dir))
    return util::fail("Model not available. Call ensure_model_available first.");
  auto shared = semantic::SharedSemantic::of(state);
  if (load_and_decide(root, shared) == Job::FastLoad) {
    semantic::start_fast_load(root, shared);
  } else {
    semantic::start_rebuild(root, model_dir, shared, job_events(app, true));
  }
  return {};
}

util::Status update_semantic_index(state::AppState& state, std::shared_ptr<AppHandle> app,
                                   std::vector<std::string> changed_files) {
  auto shared = semantic::SharedSemantic::of(state);
  // Tried before the root and model checks, so paths that a rebuild takes need neither. The list
  // is passed without a move because the event and the later steps still use it.
  if (semantic::enqueue_for_rebuild(shared, changed_files)) {
    emit_hot_enqueued(app, changed_files);
    return {};
  }
  fs::path root = TRY(project_root(state));
  fs::path model_dir = TRY(semantic::model_dir());
  if (!semantic::is_model_available_in(model_dir)) return util::fail("Model not available");
  if (!shared.index->get()) {
    // Nothing loaded yet: an update alone would write an index of these
    // few files over the stored one. Load it first, as a rebuild request
    // would; when that takes a full rebuild, the paths join it.
    if (load_and_decide(root, shared) == Job::Rebuild) {
      semantic::start_rebuild(root, model_dir, shared, job_events(app, true));
      // Offered only after the start, since the rebuild must exist to take the paths. If it does
      // not take them, control falls through to the incremental update below.
      if (semantic::enqueue_for_rebuild(shared, changed_files)) {
        emit_hot_enqueued(app, changed_files);
        return {};
      }
    } else {
      semantic::start_fast_load(root, shared);
    }
  }
  semantic::start_incremental_update(root, model_dir, std::move(changed_files), shared, job_events(app, false));
  return {};
}

util::Result<std::vector<std::string>> scan_semantic_changes(state::AppState& state) {
  fs::path root = TRY(project_root(state));
  // Keeps the index alive during the scan, even if a job publishes a new one. With nothing loaded,
  // the scan gets a null pointer.
  auto index = state.semantic_index->get();
  return semantic::scan_for_changes(root, index.get());
}

semantic::types::SemanticIndexingStatus get_semantic_index_status(state::AppState& state) {
  return state.indexing_status->get();
}

std::vector<std::string> get_semantic_files_under_prefix(state::AppState& state, std::string prefix) {
  auto index = state.semantic_index->get();
  std::vector<std::string> paths;
  if (!index) return paths;
  for (const auto& [path, entry] : index->files) {
    // A plain text test, not a folder test: "docs" also selects "docs2/a.md", while "docs/" does
    // not. An empty prefix selects every indexed path.
    if (path.starts_with(prefix)) paths.push_back(path);
  }
  return paths;
}

util::Result<std::vector<semantic::types::SemanticSearchResult>> semantic_search(
    state::AppState& state, std::string query, std::optional<std::uint64_t> max_results) {
  fs::path model_dir = TRY(semantic::model_dir());
  // The default replaces only an absent limit; an explicit 0 is passed on as 0.
  return semantic::search(query, max_results.value_or(20), model_dir, state);
}

util::Result<std::vector<semantic::types::RelatedFile>> get_related_files(state::AppState& state,
                                                                          std::string file_path,
                                                                          std::optional<std::uint64_t> max_results) {
  return semantic::get_related(file_path, max_results.value_or(5), state);
}

}  // namespace commands
