#pragma once

// The link graph's commands: reading the in-memory index, rebuilding it at
// once or in the background, and resolving a wiki-link target.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/types.h"
#include "util/result.h"

class AppHandle;
namespace state {
class AppState;
}

namespace commands {

graph::types::GraphIndex get_graph_index(state::AppState& state);
std::string get_graph_updated_at(state::AppState& state);
std::vector<graph::types::BacklinkEntry> get_backlinks(state::AppState& state, std::string file_path);
graph::types::FileGraphContext get_file_graph_context(state::AppState& state, std::string file_path);
//! Builds the index from the disk, puts it in place and has it saved.
//! Error: "No root path set".
util::Result<graph::types::GraphIndex> rebuild_graph_index(state::AppState& state);
//! Starts the background rebuild, which ends with the event
//! "graph-rebuild-complete". Error: "No root path set".
util::Status start_graph_rebuild(state::AppState& state, std::shared_ptr<AppHandle> app);
//! Wiki resolution alone, whatever the target's form. Error: "No root path set".
util::Result<std::optional<std::string>> resolve_wiki_link_command(state::AppState& state, std::string target);

}  // namespace commands
