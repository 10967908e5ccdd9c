#pragma once

// The project's stored graph index: .tuvek.nosync/graph_index.json, the
// index as pretty JSON. The file mirrors the in-memory index as of its last
// save; it is read once when a project opens.

#include <filesystem>

#include "graph/types.h"
#include "util/result.h"

namespace graph::persistence {

//! The graph index file of the project at `root`, for messages and tests.
std::filesystem::path graph_index_path(const std::filesystem::path& root);

//! The index stored for the project at `root`. A missing or inaccessible
//! file gives the empty index silently; an unreadable or corrupt one gives
//! it after a warning (a corrupt file is set aside). Never writes.
types::GraphIndex load_graph_index(const std::filesystem::path& root);

//! Writes `index` to the project's graph index file, atomically. Errors are
//! those of creating the data folder; a write that cannot be done (another
//! program holds the file's lock, the disk refuses) is only warned about on
//! standard error and counts as success: the next change writes again.
[[nodiscard]] util::Status save_graph_index(const std::filesystem::path& root, const types::GraphIndex& index);

}  // namespace graph::persistence
