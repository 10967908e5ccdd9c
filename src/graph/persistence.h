#pragma once

// The project's stored graph index.

#include <filesystem>

#include "graph/types.h"

namespace graph::persistence {

//! The index stored for the project at `root`, or the empty index when there
//! is none. Never fails.
types::GraphIndex load_graph_index(const std::filesystem::path& root);

}  // namespace graph::persistence
