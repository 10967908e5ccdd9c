// Keeping an index current as single files are written, deleted and moved,
// and as tags are set from outside. An index that keeps a tracker has its
// derived data edited in place by re-resolving only the links a change can
// affect; one without (loaded from a file, copied) has them made whole.

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <iterator>
#include <set>
#include <unordered_set>
#include <utility>

#include "engine/thread_pool.h"
#include "file_types.h"
#include "graph/building.h"
#include "graph/change_journal.h"
#include "graph/index.h"
#include "graph/link_paths.h"
#include "graph/link_tracker.h"
#include "graph/lookup_tables.h"
#include "graph/source_links.h"
#include "state/project_walk.h"
#include "util/file_io.h"
#include "util/utf8.h"
#include "versions/content_hash.h"

namespace graph::index {

namespace fs = std::filesystem;
using file_types::ViewerType;
using types::FileGraphEntry;
using types::GraphIndex;
using namespace detail;

namespace {

// `kept` (ordered by source) without the entries of the `replaced` sources
// (in byte order), with `fresh` (ordered by source, only from replaced
// sources) merged in. `changed` is set when the result differs from `kept`:
// the other sources' entries stay as they were, so exactly when the entries
// dropped differ from those merged in.
template <typename Item>
std::vector<Item> merged_by_source(std::vector<Item>&& kept, std::vector<Item>&& fresh,
                                   const std::vector<std::string>& replaced, bool& changed) {
  std::vector<Item> out;
  out.reserve(kept.size() + fresh.size());
  auto next_replaced = replaced.begin();
  auto next_fresh = fresh.begin();
  std::size_t dropped = 0;
  for (auto& item : kept) {
    // A search, not a walk: a move re-resolves thousands of sources, and
    // each target's list holds only a few of them.
    next_replaced = std::lower_bound(next_replaced, replaced.end(), item.source);
    if (next_replaced != replaced.end() && *next_replaced == item.source) {
      if (!changed && (dropped >= fresh.size() || !(fresh[dropped] == item))) changed = true;
      ++dropped;
      continue;
    }
    while (next_fresh != fresh.end() && next_fresh->source < item.source) out.push_back(std::move(*next_fresh++));
    out.push_back(std::move(item));
  }
  if (dropped != fresh.size()) changed = true;
  for (; next_fresh != fresh.end(); ++next_fresh) out.push_back(std::move(*next_fresh));
  return out;
}

// Calls `task(i)` for every i in [0, count), several at once when there
// are many. A task takes some tens of microseconds, so the pool's threads
// are woken only for runs of some: a save's few are done here.
void in_runs(std::size_t count, const std::function<void(std::size_t)>& task) {
  constexpr std::size_t k_run = 16;
  const std::size_t runs = (count + k_run - 1) / k_run;
  engine::parallel_for(static_cast<std::int64_t>(runs), engine::hardware_threads(), [&](std::int64_t run) {
    const std::size_t begin = static_cast<std::size_t>(run) * k_run;
    for (std::size_t i = begin; i < std::min(count, begin + k_run); ++i) task(i);
  });
}

using TagsIndex = std::unordered_map<std::string, std::vector<std::string>>;

void untag(TagsIndex& tags_index, const std::string& path, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    auto list = tags_index.find(tag);
    if (list == tags_index.end()) continue;
    auto [begin, end] = std::ranges::equal_range(list->second, path);
    list->second.erase(begin, end);
    if (list->second.empty()) tags_index.erase(list);
  }
}

void add_tags(TagsIndex& tags_index, const std::string& path, const std::vector<std::string>& tags) {
  for (const auto& tag : tags) {
    auto& paths = tags_index[tag];
    paths.insert(std::ranges::upper_bound(paths, path), path);
  }
}

// One change to an index that keeps a tracker: entries replaced, added or
// dropped (each between `before` and `after`), paths that appeared or went,
// then `settle`, which re-resolves the links that can have changed and
// edits the derived data to what a full refresh gives.
class Change {
 public:
  Change(LinkTracker& tracker, GraphIndex& index, const fs::path& root)
      : m_tracker(tracker), m_index(index), m_root(root) {}

  void before(const std::string& key) {
    auto found = m_index.files.find(key);
    const bool indexed = found != m_index.files.end();
    m_was.try_emplace(key, Was{indexed, indexed && is_text_kind(found->second.file_type),
                               indexed ? found->second.tags : std::vector<std::string>{}});
    if (!indexed) return;
    m_tracker.tables->remove(key, found->second);
    untag(m_index.tags_index, key, found->second.tags);
  }

  void after(const std::string& key) {
    auto found = m_index.files.find(key);
    const bool indexed = found != m_index.files.end();
    const bool text = indexed && is_text_kind(found->second.file_type);
    if (indexed) {
      m_tracker.tables->add(key, found->second);
      add_tags(m_index.tags_index, key, found->second.tags);
    }
    m_dirty.insert(key);
    const Was& was = m_was.at(key);
    if (was.indexed || indexed) m_keys.files.insert(key);
    static const std::vector<std::string> k_none;
    const auto& tags = indexed ? found->second.tags : k_none;
    if (tags != was.tags) {
      m_keys.tags.insert(was.tags.begin(), was.tags.end());
      m_keys.tags.insert(tags.begin(), tags.end());
    }
    // A key that came or went, or whose stem started or stopped counting,
    // can change how other links resolve.
    if (was.indexed != indexed || was.text != text) appeared_or_went(key);
  }

  // A file at `path` appeared or went (on disk, in the index, or both).
  void appeared_or_went(std::string_view path) {
    add_keys_finding(m_events, path);
    m_tracker.tables->disk_changed_at(path);
  }

  // `path` went, and with it anything below it.
  void went(std::string_view path) {
    appeared_or_went(path);
    std::string prefix = std::string(path) + "/";
    m_tracker.tables->disk_gone_below(prefix);
    m_gone_prefixes.push_back(std::move(prefix));
  }

  // A folder arrived at `path`: every file in it appeared.
  void arrived_below(std::string_view path) {
    std::error_code error;
    fs::path folder = joined(m_root, path);
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_directory(error)) continue;
      auto relative = state::root_relative_path(it->path().native(), m_root.native());
      if (relative) appeared_or_went(util::decode_utf8_lossy(*relative));
    }
  }

  // Whether anything was heard of that can change how links resolve.
  bool has_events() const { return !m_dirty.empty() || !m_events.empty() || !m_gone_prefixes.empty(); }

  // Re-resolves what can have changed and stamps the index when a record
  // changed, counting the keys it touched in its journal. True when one did.
  bool finish() {
    ChangedKeys keys = has_events() ? settle() : std::move(m_keys);
    if (keys.empty()) return false;
    m_index.updated_at = now_text();
    record_change(m_index, std::move(keys));
    return true;
  }

 private:
  // The keys of the index that the change touched, the derived data edited
  // to what a full refresh gives.
  ChangedKeys settle() {
    const std::vector<std::string> dirty = dirty_sources();
    // Resolved and merged several at once; whatever is gathered from them
    // is taken in their order, so every list stays in the order of its
    // sources' paths.
    std::vector<Resolved> resolved = resolve_all(dirty);
    merge_backlinks(resolved, dirty);
    m_tracker.withdraw(dirty);
    std::vector<types::BrokenLink> broken;
    for (std::size_t i = 0; i < dirty.size(); ++i) {
      Resolved& source = resolved[i];
      if (!source.linked) continue;
      m_tracker.enroll(dirty[i], std::move(source.record));
      std::ranges::move(source.found.broken, std::back_inserter(broken));
    }
    note_broken_sources_changed(dirty, broken);
    bool changed = false;
    m_index.broken_links = merged_by_source(std::move(m_index.broken_links), std::move(broken), dirty, changed);
    m_tracker.file_count = m_index.files.size();
    return std::move(m_keys);
  }

  // The files whose links are resolved again, in byte order: those changed
  // and those whose links looked at what changed.
  std::vector<std::string> dirty_sources() {
    std::ranges::sort(m_events);
    auto [end, last] = std::ranges::unique(m_events);
    m_events.erase(end, last);
    // A popular name is looked at by most files: each is taken once.
    std::unordered_set<const std::string*> looking;
    for (auto key : m_events) {
      if (auto found = m_tracker.dependents.find(key); found != m_tracker.dependents.end()) {
        looking.insert(found->second.begin(), found->second.end());
      }
    }
    for (const std::string* source : looking) m_dirty.insert(*source);
    if (!m_gone_prefixes.empty()) {
      for (const auto& [source, record] : m_tracker.sources) {
        bool below = std::ranges::any_of(record.targets, [&](const std::string& target) {
          return std::ranges::any_of(m_gone_prefixes, [&](const std::string& p) { return target.starts_with(p); });
        });
        if (below) m_dirty.insert(source);
      }
    }
    return {m_dirty.begin(), m_dirty.end()};
  }

  // What the links of one source give once resolved.
  struct Resolved {
    //! The paths its links arrived at and no longer do.
    std::vector<std::string> left;
    //! Whether the source is indexed and has links; `found` and `record`
    //! are empty unless it is.
    bool linked = false;
    Found found;
    LinkTracker::Source record;
    //! The hash of each path of `left`, then of each that `found` arrives
    //! at: it picks the part of the merge that takes the path.
    std::vector<std::size_t> hashes;
  };

  // Each of `sources` resolved, while the tracker still holds where their
  // links arrived before.
  std::vector<Resolved> resolve_all(const std::vector<std::string>& sources) {
    const Files& files = m_index.files;
    const auto& tracked = m_tracker.sources;
    Resolver resolver(m_root, files, m_tracker.tables);
    std::vector<Resolved> out(sources.size());
    in_runs(sources.size(), [&](std::size_t i) {
      Resolved& source = out[i];
      if (auto entry = files.find(sources[i]); entry != files.end() && !entry->second.outgoing_links.empty()) {
        source.linked = true;
        resolve_source(resolver, sources[i], entry->second, true, true, source.found);
        source.record = LinkTracker::describe(sources[i], entry->second, source.found.arriving);
      }
      auto old = tracked.find(sources[i]);
      if (old != tracked.end() && old->second.targets != source.record.targets) {
        for (const auto& target : old->second.targets) {
          if (std::ranges::find(source.record.targets, target) == source.record.targets.end()) {
            source.left.push_back(target);
          }
        }
      }
      for (const auto& target : source.left) source.hashes.push_back(std::hash<std::string>{}(target));
      for (const auto& item : source.found.arriving) source.hashes.push_back(std::hash<std::string>{}(item.first));
    });
    return out;
  }

  // Each path of part `part` (of `parts`, a power of two) that the links of
  // the `resolved` sources arrived at or arrive at now, with the backlinks
  // they bring it, in the order of the sources.
  static std::unordered_map<std::string_view, std::vector<types::BacklinkEntry*>> arriving_in_part(
      std::vector<Resolved>& resolved, std::size_t part, std::size_t parts) {
    std::unordered_map<std::string_view, std::vector<types::BacklinkEntry*>> arriving;
    for (auto& source : resolved) {
      auto hash = source.hashes.begin();
      for (const auto& target : source.left) {
        if ((*hash++ & (parts - 1)) == part) arriving.try_emplace(target);
      }
      for (auto& [target, backlink] : source.found.arriving) {
        if ((*hash++ & (parts - 1)) == part) arriving[target].push_back(&backlink);
      }
    }
    return arriving;
  }

  // The backlink lists of every path that the links of the re-resolved
  // `sources` (in byte order) arrived at or arrive at now, with those
  // sources' backlinks replaced by the ones they bring now; a list that
  // changed is noted. The paths are taken in parts, by hash, that gather
  // and merge their lists at once; the lists are put in place here.
  void merge_backlinks(std::vector<Resolved>& resolved, const std::vector<std::string>& sources) {
    struct Merged {
      std::string_view target;
      std::vector<types::BacklinkEntry> list;
      bool changed = false;
    };
    std::size_t paths = 0;
    for (const auto& source : resolved) paths += source.hashes.size();
    // Each part walks every source, so a part takes some hundreds of paths.
    const int threads = engine::hardware_threads();
    const std::size_t parts = std::bit_floor(std::clamp<std::size_t>(paths / 256, 1, threads * 2));
    std::vector<std::vector<Merged>> merged(parts);
    // A path is in one part only, so no two parts take the same list out
    // of the index.
    engine::parallel_for(static_cast<std::int64_t>(parts), threads, [&](std::int64_t task) {
      const auto part = static_cast<std::size_t>(task);
      for (auto& [target, arrived] : arriving_in_part(resolved, part, parts)) {
        std::vector<types::BacklinkEntry> fresh;
        fresh.reserve(arrived.size());
        for (auto* backlink : arrived) fresh.push_back(std::move(*backlink));
        std::vector<types::BacklinkEntry> kept;
        auto list = m_index.backlinks.find(std::string(target));
        if (list != m_index.backlinks.end()) kept = std::move(list->second);
        Merged& out = merged[part].emplace_back(target);
        out.list = merged_by_source(std::move(kept), std::move(fresh), sources, out.changed);
      }
    });
    for (auto& lists : merged) {
      for (auto& [view, list, changed] : lists) {
        std::string target(view);
        if (changed) m_keys.backlinks.insert(target);
        if (list.empty()) {
          m_index.backlinks.erase(target);
        } else {
          m_index.backlinks.insert_or_assign(std::move(target), std::move(list));
        }
      }
    }
  }

  struct Was {
    bool indexed;
    bool text;
    std::vector<std::string> tags;
  };

  // The re-resolved sources (in byte order) whose broken links differ from
  // those the index lists (ordered by source), `fresh` holding their new
  // ones in that order.
  void note_broken_sources_changed(const std::vector<std::string>& sources,
                                   const std::vector<types::BrokenLink>& fresh) {
    const auto& listed = m_index.broken_links;
    auto next = fresh.begin();
    for (const auto& source : sources) {
      auto [begin, end] = std::ranges::equal_range(listed, source, std::less<>{}, &types::BrokenLink::source);
      auto own_end =
          std::find_if(next, fresh.end(), [&](const types::BrokenLink& link) { return link.source != source; });
      if (!std::ranges::equal(begin, end, next, own_end)) m_keys.broken_sources.insert(source);
      next = own_end;
    }
  }

  LinkTracker& m_tracker;
  GraphIndex& m_index;
  const fs::path& m_root;
  std::unordered_map<std::string, Was> m_was;
  std::set<std::string> m_dirty;
  std::vector<std::uint64_t> m_events;
  std::vector<std::string> m_gone_prefixes;
  ChangedKeys m_keys;
};

// A Change when the index keeps a tracker, else none.
std::optional<Change> change_for(GraphIndex& index, const fs::path& root) {
  std::optional<Change> change;
  if (LinkTracker* tracker = tracker_for(index, root)) change.emplace(*tracker, index, root);
  return change;
}

// What stands on disk at one path, read and parsed apart from the index so
// that the files of a large change are looked at several at once.
struct OnDisk {
  bool exists = false;
  ViewerType kind = ViewerType::other;
  // A text file that could be read.
  bool readable = false;
  // Its entry, unless its hash was the one the index holds.
  std::optional<FileGraphEntry> entry;
};

OnDisk look_at(const GraphIndex& index, const fs::path& root, const std::string& path) {
  OnDisk out;
  fs::path file = joined(root, path);
  out.exists = exists_on_disk(file);
  if (!out.exists) return out;
  out.kind = file_types::get_viewer_type(path);
  if (out.kind != ViewerType::markdown && out.kind != ViewerType::text) return out;
  auto text = read_text(file, out.kind);
  if (!text) return out;
  out.readable = true;
  std::string hash = versions::storage::compute_content_hash(*text);
  auto found = index.files.find(path);
  if (found != index.files.end() && found->second.content_hash == hash) return out;
  out.entry = text_entry(path, out.kind, *text, std::move(hash));
  return out;
}

// update_file_entry without the derived data, from what `look_at` saw;
// true when the entry changed. A `change` hears of every entry replaced,
// added or dropped.
bool reindex(GraphIndex& index, const std::string& path, OnDisk seen, Change* change) {
  auto edit = [&](auto&& apply) {
    if (change) change->before(path);
    apply();
    if (change) change->after(path);
  };
  if (!seen.exists) {
    edit([&] { index.files.erase(path); });
    if (change) change->went(path);
    return true;
  }
  // A file that is not indexed may still be what links find on disk; it
  // may have just appeared.
  auto not_indexed = [&] {
    if (change && !index.files.contains(path)) change->appeared_or_went(path);
    return false;
  };
  switch (seen.kind) {
    case ViewerType::other: return not_indexed();
    case ViewerType::pdf:
    case ViewerType::image:
    case ViewerType::docx:
      if (index.files.contains(path)) return false;  // its entry does not follow the file's bytes
      edit([&] { index.files.emplace(path, non_text_entry(seen.kind)); });
      return true;
    case ViewerType::markdown:
    case ViewerType::text: break;
  }
  if (!seen.readable) return not_indexed();
  // A path named twice was read twice; its second reading finds the
  // entry the first put in place.
  auto found = index.files.find(path);
  if (!seen.entry || (found != index.files.end() && found->second.content_hash == seen.entry->content_hash)) {
    return false;
  }
  edit([&] { index.files.insert_or_assign(path, std::move(*seen.entry)); });
  return true;
}

}  // namespace

void update_file_entry(GraphIndex& index, const fs::path& root, std::string_view path) {
  update_file_entries(index, root, {std::string(path)});
}

void update_file_entries(GraphIndex& index, const fs::path& root, const std::vector<std::string>& paths) {
  auto change = change_for(index, root);
  bool changed = false;
  // The files are read and parsed several at once; the index is edited in
  // their order.
  std::vector<OnDisk> seen(paths.size());
  engine::parallel_for(static_cast<std::int64_t>(paths.size()), engine::hardware_threads(), [&](std::int64_t i) {
    const auto at = static_cast<std::size_t>(i);
    seen[at] = look_at(index, root, paths[at]);
  });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    changed = reindex(index, paths[i], std::move(seen[i]), change ? &*change : nullptr) || changed;
  }
  if (change) {
    // A file that is not indexed counts as a change only when links that
    // found it, or looked for it, now go elsewhere.
    change->finish();
    return;
  }
  if (!changed) return;
  index.updated_at = now_text();
  refresh_derived_data(index, root);
}

void update_entries_at_or_below(GraphIndex& index, const fs::path& root, const std::vector<std::string>& paths) {
  std::set<std::string> expanded(paths.begin(), paths.end());
  std::unordered_set<std::string_view> folders(paths.begin(), paths.end());
  for (const auto& [key, entry] : index.files) {
    for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      if (folders.contains(std::string_view(key).substr(0, slash))) {
        expanded.insert(key);
        break;
      }
    }
  }
  for (const auto& path : paths) {
    fs::path folder = joined(root, path);
    struct stat info{};
    if (!util::passable(folder) || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    // The full build never enters a skipped folder.
    bool skipped = false;
    for (const auto& part : fs::path(path)) skipped = skipped || state::should_skip_dir(part.native());
    if (skipped) continue;
    for (auto& file : state::collect_viewable_files(folder, root)) expanded.insert(std::move(file));
  }
  update_file_entries(index, root, std::vector<std::string>(expanded.begin(), expanded.end()));
}

void remove_file_entry(GraphIndex& index, const fs::path& root, std::string_view path) {
  remove_file_entries(index, root, path, false);
}

void remove_file_entries(GraphIndex& index, const fs::path& root, std::string_view path, bool is_folder) {
  const std::string removed(path);
  auto change = change_for(index, root);
  if (!change) {
    std::erase_if(index.files, [&](const auto& item) { return at_or_below(item.first, removed, is_folder); });
    index.updated_at = now_text();
    refresh_derived_data(index, root);
    return;
  }
  std::vector<std::string> keys;
  for (const auto& [key, entry] : index.files) {
    if (at_or_below(key, removed, is_folder)) keys.push_back(key);
  }
  for (const auto& key : keys) {
    change->before(key);
    index.files.erase(key);
    change->after(key);
  }
  change->went(removed);
  change->finish();
}

void migrate_file_entry(GraphIndex& index, std::string_view old_path, std::string_view new_path) {
  const std::string from(old_path);
  const std::string to(new_path);
  if (auto entry = index.files.extract(from)) {
    index.files.insert_or_assign(to, std::move(entry.mapped()));
  }
  if (auto list = index.backlinks.extract(from)) {
    index.backlinks.insert_or_assign(to, std::move(list.mapped()));
  }
  for (auto& [target, list] : index.backlinks) {
    for (auto& backlink : list) {
      if (backlink.source == from) backlink.source = to;
    }
  }
  for (auto& broken : index.broken_links) {
    if (broken.source == from) broken.source = to;
  }
  for (auto& [tag, paths] : index.tags_index) {
    std::ranges::replace(paths, from, to);
  }
  index.updated_at = now_text();
  // The derived data is no longer what a refresh gives, nor followed key by
  // key.
  index.kept.tracker.reset();
  forget_changes(index);
}

std::vector<std::pair<std::string, std::string>> move_file_entries(GraphIndex& index, const fs::path& root,
                                                                   std::string_view old_path,
                                                                   std::string_view new_path, bool is_folder) {
  const std::string from(old_path);
  const std::string to(new_path);
  std::vector<std::pair<std::string, std::string>> moved;
  if (from == to) return moved;
  for (const auto& [key, entry] : index.files) {
    if (at_or_below(key, from, is_folder)) moved.emplace_back(key, to + key.substr(from.size()));
  }
  auto change = change_for(index, root);
  if (!change) {
    for (const auto& [key, destination] : moved) migrate_file_entry(index, key, destination);
    refresh_derived_data(index, root);
    index.updated_at = now_text();
    return moved;
  }
  for (const auto& [key, destination] : moved) {
    change->before(key);
    change->before(destination);
    if (auto entry = index.files.extract(key)) index.files.insert_or_assign(destination, std::move(entry.mapped()));
    change->after(key);
    change->after(destination);
  }
  change->went(from);
  change->appeared_or_went(to);
  if (is_folder) change->arrived_below(to);
  change->finish();
  return moved;
}

void set_external_tags(GraphIndex& index, const fs::path& root, std::string_view path,
                       std::vector<std::string> tags) {
  const std::string key(path);
  auto change = change_for(index, root);
  if (change) change->before(key);
  auto [entry, added] = index.files.try_emplace(key);
  if (added) entry->second.file_type = std::string(file_types::viewer_type_name(file_types::get_viewer_type(key)));
  entry->second.tags = std::move(tags);
  entry->second.tags_source = std::string(types::TAGS_EXTERNAL);
  if (change) {
    change->after(key);
    change->finish();
  } else {
    index.updated_at = now_text();
    rebuild_tags_index(index);
  }
}

}  // namespace graph::index
