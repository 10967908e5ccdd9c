#pragma once

// The link graph's commands: reading the in-memory index, rebuilding it at
// once or in the background, and resolving a wiki-link target.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/types.h"
#include "json/writer.h"
#include "util/result.h"

class AppHandle;
namespace state {
class AppState;
}

namespace commands {

//! The whole index, as the JSON of graph::types::GraphIndex. Written
//! straight from the index under its lock: a copy of a large index first
//! would cost as much memory again as the index.
json::CompactText get_graph_index(state::AppState& state);
//! What changed since `since`, the generation of an earlier answer (none for
//! a reader that holds no graph yet): the page brings its copy up to date
//! with it, or reads the whole graph when the answer says so.
graph::types::GraphChanges get_graph_changes(state::AppState& state, std::optional<std::string> since);
std::string get_graph_updated_at(state::AppState& state);
std::vector<graph::types::BacklinkEntry> get_backlinks(state::AppState& state, std::string file_path);
//! The JSON of graph::types::FileGraphContext for `file_path`, written
//! straight from the index as get_graph_index is.
json::CompactText get_file_graph_context(state::AppState& state, std::string file_path);
//! Builds the index from the disk, puts it in place and has it saved; the
//! reply is its JSON. Error: "No root path set".
util::Result<json::CompactText> rebuild_graph_index(state::AppState& state);
//! Starts the background rebuild, which ends with the event
//! "graph-rebuild-complete". Error: "No root path set".
util::Status start_graph_rebuild(state::AppState& state, std::shared_ptr<AppHandle> app);
//! The file a wiki link to `target` opens. Written in `source_path`, it
//! resolves as the graph resolves that file's links (a target that looks
//! like a path relative to its folder first, a shared name to the file
//! nearest it); without one, by wiki resolution alone. Error: "No root path
//! set".
util::Result<std::optional<std::string>> resolve_wiki_link_command(state::AppState& state, std::string target,
                                                                   std::optional<std::string> source_path);

// ---- link rewrites and edits ----

//! Plans the rewrites that keep links working when `old_path` (a file, or
//! a folder whose files the index holds) moves to `new_path`: the links to
//! it, and the moved files' own Markdown links and images that the move
//! would break; run before the move.
util::Result<std::vector<graph::types::LinkReplacement>> scan_rename_link_updates(state::AppState& state,
                                                                                  std::string old_path,
                                                                                  std::string new_path);
//! The event the page hears, once, when opening a project removed what a
//! link update cut short left (by a kill or a crash): some notes may still
//! link to the old place.
inline constexpr std::string_view LINK_UPDATES_INTERRUPTED_EVENT = "link-updates-interrupted";

//! Rewrites the planned links, re-indexes the rewritten files and answers
//! their paths. Errors: "Failed to read {}: {}", "Failed to write {}: {}",
//! a refused path.
util::Result<std::vector<std::string>> apply_rename_link_updates(
    state::AppState& state, std::vector<graph::types::LinkReplacement> replacements);
util::Status remove_wiki_link(state::AppState& state, std::string file_path, std::uint64_t line, std::string target);
util::Status update_wiki_link(state::AppState& state, std::string file_path, std::uint64_t line,
                              std::string old_target, std::string new_target);
//! Rewrites (adds, replaces or removes) the file's tags line; the new text.
util::Result<std::string> update_markdown_tags(state::AppState& state, std::string file_path,
                                               std::vector<std::string> tags);
//! Sets a file's tags in the graph index only.
util::Status update_external_tags(state::AppState& state, std::string file_path, std::vector<std::string> tags);

}  // namespace commands
