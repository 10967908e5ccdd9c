#include "run/table.h"

#include "commands/graph.h"

namespace run {

std::vector<CommandRow> graph_rows() {
  return {
      command("get_graph_index", Mode::Sync, commands::get_graph_index, state_param),
      command("get_graph_updated_at", Mode::Sync, commands::get_graph_updated_at, state_param),
      command("get_backlinks", Mode::Sync, commands::get_backlinks, state_param, arg<std::string>("filePath")),
      command("get_file_graph_context", Mode::Sync, commands::get_file_graph_context, state_param,
              arg<std::string>("filePath")),
      command("rebuild_graph_index", Mode::Sync, commands::rebuild_graph_index, state_param),
      command("start_graph_rebuild", Mode::Sync, commands::start_graph_rebuild, state_param, app_param),
      command("resolve_wiki_link_command", Mode::Sync, commands::resolve_wiki_link_command, state_param,
              arg<std::string>("target")),
  };
}

}  // namespace run
