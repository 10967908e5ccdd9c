/*
 * Answers questions about the project's link graph and keeps the graph in step with the files that
 * link and tag edits rewrite. Most commands reach the shared index through current_index, which
 * first applies updates missed while the lock was busy. A change made here reads the graph
 * generation first, alters the index under its lock, and asks the upkeep for a save once the lock
 * is released. Edits to a file come before its re-indexing, so that the index takes in the new
 * text.
 */
#include "commands/graph.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <sys/stat.h>

#include "app_handle.h"
#include "commands/files.h"
#include "graph/index.h"
#include "graph/names.h"
#include "graph/patterns.h"
#include "graph/resolution.h"
#include "graph/rewrites.h"
#include "graph/upkeep.h"
#include "json/codec.h"
#include "project/path_safety.h"
#include "state/app_state.h"
#include "util/file_io.h"

namespace commands {

namespace {

util::Result<std::filesystem::path> project_root(state::AppState& state) {
  auto root = state.current_root();
  if (!root) return util::fail("No root path set");
  return std::filesystem::path(*root);
}

// The index as the command thread holds it. A file command that found the
// lock busy (a background thread's copy or swap) left its update to the next
// holder; applying it here keeps every command's answer, and every change it
// makes, in step with the files already renamed or written.
state::Guarded<graph::types::GraphIndex>::Locked current_index(state::AppState& state) {
  // The guard returned keeps the index locked for as long as the caller holds it, so pointers into
  // the index are good only that long. Without an open project nothing is applied and the index is
  // handed out as it stands.
  auto index = state.graph_index->lock();
  if (auto root = state.current_root()) {
    state.graph_upkeep->apply_missed(*index, *root, state.graph_generation->load());
  }
  return index;
}

}  // namespace

json::CompactText get_graph_index(state::AppState& state) {
  // The guard is a temporary that lives to the end of the full expression, so the whole index is
  // written out under the lock.
  return {json::to_compact(*current_index(state))};
}

graph::types::GraphChanges get_graph_changes(state::AppState& state, std::optional<std::string> since) {
  return graph::index::changes_since(*current_index(state), since);
}

std::string get_graph_updated_at(state::AppState& state) { return current_index(state)->updated_at; }

std::vector<graph::types::BacklinkEntry> get_backlinks(state::AppState& state, std::string file_path) {
  auto index = current_index(state);
  auto found = index->backlinks.find(file_path);
  // The entries are copied into the result before the guard lets go of the index.
  return found == index->backlinks.end() ? std::vector<graph::types::BacklinkEntry>{} : found->second;
}

json::CompactText get_file_graph_context(state::AppState& state, std::string file_path) {
  using namespace graph::types;
  // `entry` and `arriving` point into the index, so this guard has to stay until the writer is
  // done. A file the index does not know still gets all the members, with empty lists for those
  // taken from its entry.
  auto index = current_index(state);
  const FileGraphEntry* entry = nullptr;
  if (auto found = index->files.find(file_path); found != index->files.end()) entry = &found->second;
  const std::vector<BacklinkEntry>* arriving = nullptr;
  if (auto found = index->backlinks.find(file_path); found != index->backlinks.end()) arriving = &found->second;

  // The members of FileGraphContext, in its order, each written from where
  // the index keeps it.
  auto list = [](json::Writer& writer, const auto* items) {
    using Items = std::remove_cvref_t<decltype(*items)>;
    json::Codec<Items>::write(writer, items ? *items : Items{});
  };
  json::Writer writer(json::Writer::Style::Compact);
  writer.begin_object();
  writer.key("tags");
  list(writer, entry ? &entry->tags : nullptr);
  writer.key("links");
  list(writer, entry ? &entry->outgoing_links : nullptr);
  writer.key("backlinks");
  list(writer, arriving);
  writer.key("headings");
  list(writer, entry ? &entry->headings : nullptr);
  writer.key("broken_links");
  writer.begin_array();
  // The index keeps the broken links of all files in one list, so this file's own are picked out
  // by source.
  for (const BrokenLink& link : index->broken_links) {
    if (link.source == file_path) json::Codec<BrokenLink>::write(writer, link);
  }
  writer.end_array();
  writer.end_object();
  return {writer.take()};
}

util::Result<json::CompactText> rebuild_graph_index(state::AppState& state) {
  auto root = TRY(project_root(state));
  // Read before the build, so that the save request names the generation the work began under,
  // even if it changes meanwhile. The build itself runs without the index lock, leaving other
  // threads free to use the old index.
  const std::uint64_t generation = state.graph_generation->load();
  auto built = graph::index::build_full_index(root);
  // The index replaced, freed once the lock is let go.
  graph::types::GraphIndex replaced;
  json::CompactText reply;
  {
    auto locked = state.graph_index->lock();
    // Has to come before the exchange: `*locked` is still the old index here, from which the new
    // one takes over the external tags.
    graph::index::keep_external_tags(*locked, built);
    replaced = std::exchange(*locked, std::move(built));
    // The reply is the index put in place, written as it stands.
    reply.text = json::to_compact(*locked);
  }
  state.graph_upkeep->request_save(root, generation);
  return reply;
}

util::Status start_graph_rebuild(state::AppState& state, std::shared_ptr<AppHandle> app) {
  auto root = TRY(project_root(state));
  // The callback holds its own share of the handle, which keeps it alive until the rebuild has
  // reported. Without an app the rebuild runs all the same, only without the event.
  graph::index::start_graph_rebuild(root, state, [app] {
    if (app) app->emit("graph-rebuild-complete", "null");
  });
  return {};
}

util::Result<std::optional<std::string>> resolve_wiki_link_command(state::AppState& state, std::string target,
                                                                   std::optional<std::string> source_path) {
  auto root = TRY(project_root(state));
  auto index = current_index(state);
  graph::index::Resolver resolver(root, *index);
  // Without a source the target is resolved by itself. With one, a wiki link is put together from
  // the target so that the resolver can treat it as a link leaving that file.
  if (!source_path) return resolver.wiki(target);
  graph::types::OutgoingLink link;
  link.target = std::move(target);
  link.link_type = graph::types::LinkType::wiki_link;
  return resolver.outgoing(*source_path, link);
}

}  // namespace commands

// ---- link rewrites and edits ----

namespace commands {

namespace {

enum class Names { given, every };

// Re-indexes files this command rewrote and has the index saved; with
// Names::every, also under the other names the index holds them by.
void reindex(state::AppState& state, const std::filesystem::path& root, const std::vector<std::string>& paths,
             Names names = Names::given) {
  // The generation is read before the index is touched, and the inner scope ends the lock before
  // the save is requested.
  const std::uint64_t generation = state.graph_generation->load();
  {
    auto index = current_index(state);
    std::vector<std::string> named = paths;
    if (names == Names::every) {
      // The other names are looked up before the update below changes the index, and are added to
      // the given paths, which stay in the list.
      std::ranges::move(graph::index::other_names(*index, root, paths), std::back_inserter(named));
    }
    graph::index::update_file_entries(*index, root, named);
  }
  state.graph_upkeep->request_save(root, generation);
}

// `failure` is the outcome of an edit that has already run, since arguments are evaluated before
// the call; none means success. A failed edit leaves the index as it was, a successful one has the
// file read again.
util::Status edited(state::AppState& state, const std::filesystem::path& root, const std::string& file_path,
                    std::optional<std::string> failure) {
  if (failure) return util::fail(std::move(*failure));
  reindex(state, root, {file_path});
  return {};
}

}  // namespace

// Only plans: no replacement is applied here, and the list goes back in the form
// apply_rename_link_updates takes.
util::Result<std::vector<graph::types::LinkReplacement>> scan_rename_link_updates(state::AppState& state,
                                                                                  std::string old_path,
                                                                                  std::string new_path) {
  auto root = TRY(project_root(state));
  auto index = current_index(state);
  graph::index::ensure_derived_data(*index, root);
  auto planned = graph::index::scan_links_for_move(*index, root, old_path, new_path);
  // A link whose text the move leaves as it is (a wiki link by a name that
  // stays unique) needs no rewrite, and the user is not asked about it.
  std::erase_if(planned, [](const auto& r) { return r.old_link_text == r.new_link_text; });
  return planned;
}

util::Result<std::vector<std::string>> apply_rename_link_updates(
    state::AppState& state, std::vector<graph::types::LinkReplacement> replacements) {
  auto root = TRY(project_root(state));
  auto applied = graph::index::apply_link_replacements(root, replacements);
  // The files rewritten are indexed whether or not others were left out,
  // under each name: a link to a note reads the note's new text from its
  // own folder.
  if (!applied.indexed.empty()) reindex(state, root, applied.indexed, Names::every);
  if (applied.error) return util::fail(std::move(*applied.error));
  return applied.rewritten;
}

util::Status remove_wiki_link(state::AppState& state, std::string file_path, std::uint64_t line, std::string target) {
  auto root = TRY(project_root(state));
  return edited(state, root, file_path, graph::index::remove_wiki_link_in_file(root, file_path, line, target));
}

util::Status update_wiki_link(state::AppState& state, std::string file_path, std::uint64_t line,
                              std::string old_target, std::string new_target) {
  auto root = TRY(project_root(state));
  return edited(state, root, file_path,
                graph::index::update_wiki_link_in_file(root, file_path, line, old_target, new_target));
}

util::Result<std::string> update_markdown_tags(state::AppState& state, std::string file_path,
                                               std::vector<std::string> tags) {
  auto root = TRY(project_root(state));
  // The path is screened as text first, then must exist, then must lie inside the root, each step
  // with its own error.
  if (auto screened = project::screen_relative_path(file_path); !screened) {
    return util::fail(screened.error() + ": " + file_path);
  }
  struct stat info{};
  std::filesystem::path file = project::join_root(root, file_path);
  if (!util::passable(file) || ::stat(file.c_str(), &info) != 0) return util::fail("File not found: " + file_path);
  if (auto refused = graph::index::refuse_outside_path(root, file_path)) return util::fail(std::move(*refused));
  auto text = util::read_utf8_file(file);
  if (!text) return util::fail("Failed to read file: " + text.error());

  std::string line;
  // The tags a and b give "tags: [a, b]". Without tags `line` stays empty, which turns the
  // replacement below into a removal.
  if (!tags.empty()) {
    line = "tags: [";
    for (std::size_t i = 0; i < tags.size(); ++i) line += (i ? ", " : "") + tags[i];
    line += "]";
  }
  // Only the first match is replaced; without one, the new line goes at the top. With neither a
  // match nor tags, the text is unchanged but is still written and re-indexed.
  std::string updated = *text;
  graph::patterns::TagsSearcher tag_lines(*text);
  if (auto match = tag_lines.next()) {
    std::size_t end = match->whole.end;
    // A removed line takes its newline with it, or a blank line would be left: "tags: [a]\nText"
    // becomes "Text" when the match covers the tags line. When tags are put in, the newline stays,
    // as `line` has none of its own.
    if (tags.empty() && end < text->size() && (*text)[end] == '\n') ++end;
    updated = text->substr(0, match->whole.begin) + line + text->substr(end);
  } else if (!tags.empty()) {
    updated = line + "\n" + *text;
  }
  if (auto written = project::write_project_file(root, file_path, updated); !written) {
    std::string error = written.error();
    // The write's error may already begin with this prefix, which is then not added a second time.
    return util::fail(error.starts_with("Failed to write file: ") ? error : "Failed to write file: " + error);
  }
  reindex(state, root, {file_path});
  return updated;
}

util::Status update_external_tags(state::AppState& state, std::string file_path, std::vector<std::string> tags) {
  auto root = TRY(project_root(state));
  if (auto refused = graph::index::refuse_outside_path(root, file_path)) return util::fail(std::move(*refused));
  const std::uint64_t generation = state.graph_generation->load();
  {
    // The tags go straight into the index without a re-index of the file; rebuild_graph_index
    // carries them over through keep_external_tags.
    auto index = current_index(state);
    graph::index::set_external_tags(*index, root, file_path, std::move(tags));
  }
  state.graph_upkeep->request_save(root, generation);
  return {};
}

}  // namespace commands
