// The derived data of an index made whole from its entries: backlinks and
// broken links from one parallel pass that resolves every link, the tag
// index, and the record of what each link's resolution looked at.

#include <algorithm>
#include <bit>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

#include "engine/thread_pool.h"
#include "graph/change_journal.h"
#include "graph/index.h"
#include "graph/link_tracker.h"
#include "graph/lookup_tables.h"
#include "graph/source_links.h"

namespace graph::index {

namespace fs = std::filesystem;
using types::FileGraphEntry;
using types::GraphIndex;
using namespace detail;

namespace {

using TagsIndex = std::unordered_map<std::string, std::vector<std::string>>;

enum class Derived { backlinks = 1, broken_links = 2, both = 3 };

using Backlinks = std::unordered_map<std::string, std::vector<types::BacklinkEntry>>;
using Dependents = std::unordered_map<std::uint64_t, std::vector<const std::string*>>;

// Memory to be freed on the worker threads: the values of large maps in
// parts, so that dropping the derived data of a large index does not cost
// its caller a serial pass over every list.
class Disposal {
 public:
  // Takes the values of `map` (leaving it empty) in `parts` parts.
  template <typename Map>
  void take_values(Map& map, std::size_t parts) {
    using Values = std::vector<typename Map::mapped_type>;
    auto values = std::make_shared<Values>();
    values->reserve(map.size());
    for (auto& item : map) values->push_back(std::move(item.second));
    Map().swap(map);
    parts = std::max<std::size_t>(1, std::min(parts, values->size()));
    for (std::size_t part = 0; part < parts; ++part) {
      m_parts.push_back([values, begin = values->size() * part / parts, end = values->size() * (part + 1) / parts] {
        for (std::size_t i = begin; i < end; ++i) {
          [[maybe_unused]] auto dropped = std::move((*values)[i]);
        }
      });
    }
  }
  template <typename Item>
  void take(Item item) {
    m_parts.push_back([held = std::make_shared<Item>(std::move(item))]() mutable { held.reset(); });
  }
  std::size_t size() const { return m_parts.size(); }
  void run(std::size_t part) { m_parts[part](); }

 private:
  std::vector<std::function<void()>> m_parts;
};

// Tag → paths, each list in byte order.
TagsIndex tags_of(const Files& files) {
  TagsIndex tags;
  for (const auto& [path, entry] : files) {
    for (const auto& tag : entry.tags) tags[tag].push_back(path);
  }
  for (auto& [tag, paths] : tags) std::ranges::sort(paths);
  return tags;
}

// Resolves every link of the index into fresh backlinks and/or broken
// links; returns a tracker holding the lookup tables it used. With both,
// the tag index is rebuilt in the same pass.
std::shared_ptr<LinkTracker> rebuild_links(GraphIndex& index, const fs::path& root, Derived which) {
  const bool backlinks = static_cast<int>(which) & static_cast<int>(Derived::backlinks);
  const bool broken = static_cast<int>(which) & static_cast<int>(Derived::broken_links);
  auto tables = std::make_shared<LookupTables>();
  tables->fill(index.files);
  Resolver resolver(root, index.files, tables);

  // Sources in byte order, resolved in parallel slices that are then joined
  // in order, so every list follows the order of its sources' paths.
  std::vector<const std::pair<const std::string, FileGraphEntry>*> sources;
  sources.reserve(index.files.size());
  for (const auto& item : index.files) {
    if (!item.second.outgoing_links.empty()) sources.push_back(&item);
  }
  std::ranges::sort(sources, [](const auto* a, const auto* b) { return a->first < b->first; });
  // With both, each source's record for later upkeep is made in the same
  // pass, and the tag index beside it (the first task, so it is not last
  // to start).
  const bool track = backlinks && broken;
  // The backlink lists and the dependents are filed afterwards in parallel
  // shards, picked by the hash of a list's target and by a dependency key.
  // Each slice notes what it found for each shard.
  const std::size_t threads = static_cast<std::size_t>(engine::hardware_threads());
  const std::size_t shards = std::bit_ceil(threads * 4);
  const std::size_t mask = shards - 1;
  using Arriving = std::vector<std::pair<std::string, types::BacklinkEntry>>;
  struct Slice {
    std::vector<types::BrokenLink> broken;
    std::vector<LinkTracker::Source> records;
    //! Shard → the links that arrive at a target of that shard, in order.
    std::vector<Arriving> arriving_by_shard;
    //! Shard → (position in `records`, dependency key).
    std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> keys_by_shard;
  };
  const std::size_t slices = std::max<std::size_t>(1, std::min(sources.size(), threads * 4));
  auto slice_begin = [&](std::size_t slice) { return sources.size() * slice / slices; };
  std::vector<Slice> found(slices);
  TagsIndex tags;
  const std::int64_t first_slice = track ? 1 : 0;
  // The derived data being replaced is freed by the last tasks of the pass.
  Disposal old;
  if (backlinks) old.take_values(index.backlinks, threads * 2);
  if (broken) old.take(std::exchange(index.broken_links, {}));
  if (track) {
    old.take_values(index.tags_index, 1);
    if (auto tracker = std::exchange(index.kept.tracker, nullptr)) {
      old.take_values(tracker->sources, threads);
      old.take_values(tracker->dependents, threads);
      old.take(std::move(tracker));
    }
  }
  const auto first_disposal = static_cast<std::int64_t>(slices) + first_slice;
  engine::parallel_for(first_disposal + static_cast<std::int64_t>(old.size()), static_cast<int>(threads),
                       [&](std::int64_t task) {
    if (task < first_slice) {
      tags = tags_of(index.files);
      return;
    }
    if (task >= first_disposal) {
      old.run(static_cast<std::size_t>(task - first_disposal));
      return;
    }
    const auto at = static_cast<std::size_t>(task - first_slice);
    Slice& out = found[at];
    out.arriving_by_shard.resize(shards);
    if (track) out.keys_by_shard.resize(shards);
    Found current;
    for (std::size_t i = slice_begin(at); i < slice_begin(at + 1); ++i) {
      current.arriving.clear();
      resolve_source(resolver, sources[i]->first, sources[i]->second, backlinks, broken, current);
      if (track) {
        const auto record = static_cast<std::uint32_t>(out.records.size());
        out.records.push_back(LinkTracker::describe(sources[i]->first, sources[i]->second, current.arriving));
        for (auto key : out.records.back().keys) out.keys_by_shard[key & mask].emplace_back(record, key);
      }
      for (auto& item : current.arriving) {
        out.arriving_by_shard[std::hash<std::string>{}(item.first) & mask].push_back(std::move(item));
      }
    }
    out.broken = std::move(current.broken);
  });
  auto tracker = std::make_shared<LinkTracker>(root, std::move(tables));
  std::vector<std::pair<const std::string, LinkTracker::Source>*> enrolled;
  if (track) {
    tracker->sources.reserve(sources.size());
    enrolled.reserve(sources.size());
    for (std::size_t slice = 0; slice < slices; ++slice) {
      auto& records = found[slice].records;
      for (std::size_t i = 0; i < records.size(); ++i) {
        auto& source = sources[slice_begin(slice) + i]->first;
        enrolled.push_back(&*tracker->sources.try_emplace(source, std::move(records[i])).first);
      }
    }
  }
  // Each shard takes its slices' finds in source order. The shards' keys
  // are disjoint, so merging them moves every node.
  std::vector<Backlinks> backlink_shards(shards);
  std::vector<Dependents> dependent_shards(shards);
  engine::parallel_for(static_cast<std::int64_t>(shards), static_cast<int>(threads), [&](std::int64_t task) {
    const auto shard = static_cast<std::size_t>(task);
    for (std::size_t slice = 0; slice < slices; ++slice) {
      Slice& in = found[slice];
      for (auto& [target, entry] : in.arriving_by_shard[shard]) {
        backlink_shards[shard][std::move(target)].push_back(std::move(entry));
      }
      if (!track) continue;
      for (auto [record, key] : in.keys_by_shard[shard]) {
        dependent_shards[shard][key].push_back(&enrolled[slice_begin(slice) + record]->first);
      }
    }
  });
  Backlinks arriving;
  std::size_t targets = 0;
  for (const auto& lists : backlink_shards) targets += lists.size();
  arriving.reserve(targets);
  for (auto& lists : backlink_shards) arriving.merge(lists);
  std::size_t keys = 0;
  for (const auto& dependents : dependent_shards) keys += dependents.size();
  tracker->dependents.reserve(keys);
  for (auto& dependents : dependent_shards) tracker->dependents.merge(dependents);
  std::vector<types::BrokenLink> broken_links;
  for (auto& slice : found) std::ranges::move(slice.broken, std::back_inserter(broken_links));
  if (backlinks) index.backlinks = std::move(arriving);
  if (broken) index.broken_links = std::move(broken_links);
  if (track) index.tags_index = std::move(tags);
  return tracker;
}

}  // namespace

// The derived data made whole: a change not followed key by key, so the
// journal can no longer tell a reader what changed.
void refresh_derived_data(GraphIndex& index, const fs::path& root) {
  auto tracker = rebuild_links(index, root, Derived::both);
  tracker->file_count = index.files.size();
  index.kept.tracker = std::move(tracker);
  forget_changes(index);
}

void ensure_derived_data(GraphIndex& index, const fs::path& root) {
  if (!tracker_for(index, root)) refresh_derived_data(index, root);
}

void rebuild_backlinks(GraphIndex& index, const fs::path& root) {
  rebuild_links(index, root, Derived::backlinks);
  index.kept.tracker.reset();
  forget_changes(index);
}

void rebuild_broken_links(GraphIndex& index, const fs::path& root) {
  rebuild_links(index, root, Derived::broken_links);
  index.kept.tracker.reset();
  forget_changes(index);
}

void rebuild_tags_index(GraphIndex& index) {
  index.tags_index = tags_of(index.files);
  forget_changes(index);
}

}  // namespace graph::index
