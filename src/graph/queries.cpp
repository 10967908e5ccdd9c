// Reading an index for others: the copy that a reply or the graph file's
// writer takes under the graph lock, and what changed since a generation a
// reader holds.

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/thread_pool.h"
#include "graph/change_journal.h"
#include "graph/index.h"

namespace graph::index {

using types::GraphIndex;

namespace {

// The items of `map` copied into `out`: the values on the worker threads,
// the keys and nodes here.
template <typename Map>
void copy_map_in_parallel(const Map& map, Map& out) {
  std::vector<const typename Map::value_type*> items;
  items.reserve(map.size());
  for (const auto& item : map) items.push_back(&item);
  std::vector<typename Map::mapped_type> values(items.size());
  const int threads = engine::hardware_threads();
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(items.size(), threads * 4));
  engine::parallel_for(static_cast<std::int64_t>(parts), threads, [&](std::int64_t part) {
    const auto at = static_cast<std::size_t>(part);
    for (std::size_t i = items.size() * at / parts; i < items.size() * (at + 1) / parts; ++i) {
      values[i] = items[i]->second;
    }
  });
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.emplace(items[i]->first, std::move(values[i]));
}

}  // namespace

GraphIndex copy_index(const GraphIndex& index) {
  GraphIndex copy;
  copy.version = index.version;
  copy.updated_at = index.updated_at;
  copy_map_in_parallel(index.files, copy.files);
  copy_map_in_parallel(index.backlinks, copy.backlinks);
  copy.tags_index = index.tags_index;
  copy.broken_links = index.broken_links;
  return copy;
}

types::GraphChanges changes_since(GraphIndex& index, const std::optional<std::string>& since) {
  if (!index.kept.journal) index.kept.journal = std::make_shared<ChangeJournal>();
  const ChangeJournal& journal = *index.kept.journal;
  types::GraphChanges out;
  out.generation = journal.generation();
  out.updated_at = index.updated_at;
  auto keys = since ? journal.since(*since) : std::nullopt;
  if (!keys) {
    out.full_read_needed = true;
    return out;
  }
  // The current value of each key, or its removal.
  auto fill = [](const auto& map, const std::set<std::string>& changed, auto& values, std::vector<std::string>& gone) {
    for (const auto& key : changed) {
      if (auto found = map.find(key); found != map.end()) {
        values.emplace(key, found->second);
      } else {
        gone.push_back(key);
      }
    }
  };
  fill(index.files, keys->files, out.files, out.removed_files);
  fill(index.backlinks, keys->backlinks, out.backlinks, out.removed_backlinks);
  fill(index.tags_index, keys->tags, out.tags_index, out.removed_tags);
  out.broken_link_sources.assign(keys->broken_sources.begin(), keys->broken_sources.end());
  if (!keys->broken_sources.empty()) {
    std::ranges::copy_if(index.broken_links, std::back_inserter(out.broken_links),
                         [&](const types::BrokenLink& link) { return keys->broken_sources.contains(link.source); });
  }
  return out;
}

}  // namespace graph::index
