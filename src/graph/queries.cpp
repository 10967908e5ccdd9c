// Reading an index for others: the copy that a reply or the graph file's
// writer takes under the graph lock.

#include <algorithm>
#include <vector>

#include "engine/thread_pool.h"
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

}  // namespace graph::index
