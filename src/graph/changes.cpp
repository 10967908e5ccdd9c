// Keeping an index current as single files are written, deleted and moved,
// and as tags are set from outside. An index that keeps a tracker has its
// derived data edited in place by re-resolving only the links a change can
// affect; one without (loaded from a file, copied) has them made whole.

#include <sys/stat.h>

#include <algorithm>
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
    // The files whose links looked at what changed.
    std::ranges::sort(m_events);
    for (auto key : m_events) {
      if (auto found = m_tracker.dependents.find(key); found != m_tracker.dependents.end()) {
        for (const std::string* source : found->second) m_dirty.insert(*source);
      }
    }
    if (!m_gone_prefixes.empty()) {
      for (const auto& [source, record] : m_tracker.sources) {
        bool below = std::ranges::any_of(record.targets, [&](const std::string& target) {
          return std::ranges::any_of(m_gone_prefixes, [&](const std::string& p) { return target.starts_with(p); });
        });
        if (below) m_dirty.insert(source);
      }
    }

    const std::vector<std::string> dirty(m_dirty.begin(), m_dirty.end());
    Resolver resolver(m_root, m_index.files, m_tracker.tables);
    std::unordered_set<std::string> targets;
    std::unordered_map<std::string, std::vector<types::BacklinkEntry>> arriving;
    std::vector<types::BrokenLink> broken;
    for (const auto& source : dirty) {
      if (auto old = m_tracker.sources.find(source); old != m_tracker.sources.end()) {
        targets.insert(old->second.targets.begin(), old->second.targets.end());
        m_tracker.withdraw(*old);
        m_tracker.sources.erase(old);
      }
      auto entry = m_index.files.find(source);
      if (entry == m_index.files.end() || entry->second.outgoing_links.empty()) continue;
      Found found;
      resolve_source(resolver, source, entry->second, true, true, found);
      auto record = LinkTracker::describe(source, entry->second, found.arriving);
      targets.insert(record.targets.begin(), record.targets.end());
      m_tracker.enroll(source, std::move(record));
      for (auto& [target, backlink] : found.arriving) arriving[target].push_back(std::move(backlink));
      std::ranges::move(found.broken, std::back_inserter(broken));
    }

    for (const auto& target : targets) {
      auto list = m_index.backlinks.find(target);
      std::vector<types::BacklinkEntry> kept;
      if (list != m_index.backlinks.end()) kept = std::move(list->second);
      std::vector<types::BacklinkEntry> fresh;
      if (auto found = arriving.find(target); found != arriving.end()) fresh = std::move(found->second);
      bool changed = false;
      auto merged = merged_by_source(std::move(kept), std::move(fresh), dirty, changed);
      if (changed) m_keys.backlinks.insert(target);
      if (merged.empty()) {
        if (list != m_index.backlinks.end()) m_index.backlinks.erase(list);
      } else if (list != m_index.backlinks.end()) {
        list->second = std::move(merged);
      } else {
        m_index.backlinks.emplace(target, std::move(merged));
      }
    }
    note_broken_sources_changed(dirty, broken);
    bool changed = false;
    m_index.broken_links = merged_by_source(std::move(m_index.broken_links), std::move(broken), dirty, changed);
    m_tracker.file_count = m_index.files.size();
    return std::move(m_keys);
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
