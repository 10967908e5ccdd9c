/*
 * Builds the command rows for reading and rebuilding the link graph and for editing the links and
 * tags in files. The names in quotes are what a caller uses, while the C++ function behind each
 * gets its values by position. The rows only describe the calls; the work is done in the functions
 * they name.
 */
#include "run/table.h"

#include "commands/graph.h"

namespace run {

std::vector<CommandRow> graph_rows() {
  return {
      // Reading the graph, rebuilding it, resolving a wiki link.
      command("get_graph_index", Mode::Sync, commands::get_graph_index, state_param),
      command("get_graph_updated_at", Mode::Sync, commands::get_graph_updated_at, state_param),
      command("get_graph_changes", Mode::Sync, commands::get_graph_changes, state_param,
              optional_arg<std::string>("since")),
      command("get_backlinks", Mode::Sync, commands::get_backlinks, state_param, arg<std::string>("filePath")),
      command("get_file_graph_context", Mode::Sync, commands::get_file_graph_context, state_param,
              arg<std::string>("filePath")),
      command("rebuild_graph_index", Mode::Sync, commands::rebuild_graph_index, state_param),
      command("start_graph_rebuild", Mode::Sync, commands::start_graph_rebuild, state_param, app_param),
      command("resolve_wiki_link_command", Mode::Sync, commands::resolve_wiki_link_command, state_param,
              arg<std::string>("target"), optional_arg<std::string>("sourcePath")),
      // Link rewrites on rename, wiki-link and tag edits.
      command("update_external_tags", Mode::Sync, commands::update_external_tags, state_param,
              arg<std::string>("filePath"), arg<std::vector<std::string>>("tags")),
      command("update_markdown_tags", Mode::Sync, commands::update_markdown_tags, state_param,
              arg<std::string>("filePath"), arg<std::vector<std::string>>("tags")),
      command("scan_rename_link_updates", Mode::Sync, commands::scan_rename_link_updates, state_param,
              arg<std::string>("oldPath"), arg<std::string>("newPath")),
      command("apply_rename_link_updates", Mode::Sync, commands::apply_rename_link_updates, state_param,
              arg<std::vector<graph::types::LinkReplacement>>("replacements")),
      command("remove_wiki_link", Mode::Sync, commands::remove_wiki_link, state_param, arg<std::string>("filePath"),
              arg<std::uint64_t>("line"), arg<std::string>("target")),
      command("update_wiki_link", Mode::Sync, commands::update_wiki_link, state_param, arg<std::string>("filePath"),
              arg<std::uint64_t>("line"), arg<std::string>("oldTarget"), arg<std::string>("newTarget")),
  };
}

}  // namespace run
