#include "commands/graph.h"

#include <algorithm>

#include "app_handle.h"
#include "graph/index.h"
#include "graph/upkeep.h"
#include "state/app_state.h"

namespace commands {

namespace {

util::Result<std::filesystem::path> project_root(state::AppState& state) {
  auto root = state.current_root();
  if (!root) return util::fail("No root path set");
  return std::filesystem::path(*root);
}

}  // namespace

graph::types::GraphIndex get_graph_index(state::AppState& state) { return state.graph_index->get(); }

std::string get_graph_updated_at(state::AppState& state) { return state.graph_index->lock()->updated_at; }

std::vector<graph::types::BacklinkEntry> get_backlinks(state::AppState& state, std::string file_path) {
  auto index = state.graph_index->lock();
  auto found = index->backlinks.find(file_path);
  return found == index->backlinks.end() ? std::vector<graph::types::BacklinkEntry>{} : found->second;
}

graph::types::FileGraphContext get_file_graph_context(state::AppState& state, std::string file_path) {
  graph::types::FileGraphContext context;
  auto index = state.graph_index->lock();
  if (auto entry = index->files.find(file_path); entry != index->files.end()) {
    context.tags = entry->second.tags;
    context.links = entry->second.outgoing_links;
    context.headings = entry->second.headings;
  }
  if (auto arriving = index->backlinks.find(file_path); arriving != index->backlinks.end()) {
    context.backlinks = arriving->second;
  }
  std::ranges::copy_if(index->broken_links, std::back_inserter(context.broken_links),
                       [&](const graph::types::BrokenLink& link) { return link.source == file_path; });
  return context;
}

util::Result<graph::types::GraphIndex> rebuild_graph_index(state::AppState& state) {
  auto root = TRY(project_root(state));
  const std::uint64_t generation = state.graph_generation->load();
  auto built = graph::index::build_full_index(root);
  state.graph_index->set(built);
  state.graph_upkeep->request_save(root, generation);
  return built;
}

util::Status start_graph_rebuild(state::AppState& state, std::shared_ptr<AppHandle> app) {
  auto root = TRY(project_root(state));
  graph::index::start_graph_rebuild(root, state, [app] {
    if (app) app->emit("graph-rebuild-complete", "null");
  });
  return {};
}

util::Result<std::optional<std::string>> resolve_wiki_link_command(state::AppState& state, std::string target) {
  auto root = TRY(project_root(state));
  auto index = state.graph_index->lock();
  return graph::index::resolve_wiki_link(root, target, index->files);
}

}  // namespace commands
