#pragma once

// The semantic index commands: starting and feeding the indexing jobs,
// the change scan, the status, the indexed files under a folder, and the
// semantic query. None waits for a job.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "semantic/types.h"
#include "util/result.h"

class AppHandle;
namespace state {
class AppState;
}

namespace commands {

//! Loads the project's index and starts the fast load when the stored
//! vectors and texts match it and no file changed, else a full rebuild.
//! Errors: "No root path set", "No home directory found", "Model not
//! available. Call ensure_model_available first.".
[[nodiscard]] util::Status rebuild_semantic_index(state::AppState& state, std::shared_ptr<AppHandle> app);

//! Hands `changed_files` to the running (or waiting) full rebuild, or
//! starts an incremental update of them. Errors, when no rebuild runs: "No
//! root path set", "No home directory found", "Model not available".
[[nodiscard]] util::Status update_semantic_index(state::AppState& state, std::shared_ptr<AppHandle> app,
                                                 std::vector<std::string> changed_files);

//! The paths that need indexing again. Error: "No root path set".
[[nodiscard]] util::Result<std::vector<std::string>> scan_semantic_changes(state::AppState& state);

semantic::types::SemanticIndexingStatus get_semantic_index_status(state::AppState& state);

//! The indexed paths that begin with `prefix`, byte for byte.
std::vector<std::string> get_semantic_files_under_prefix(state::AppState& state, std::string prefix);

//! At most `max_results` (20 when absent) chunks closest to `query`.
[[nodiscard]] util::Result<std::vector<semantic::types::SemanticSearchResult>> semantic_search(
    state::AppState& state, std::string query, std::optional<std::uint64_t> max_results);

//! At most `max_results` (5 when absent) files closest to `file_path`.
[[nodiscard]] util::Result<std::vector<semantic::types::RelatedFile>> get_related_files(
    state::AppState& state, std::string file_path, std::optional<std::uint64_t> max_results);

}  // namespace commands
