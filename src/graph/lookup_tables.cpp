/*
 * Answers lookups by lowercased text from two sources. The key tables map a whole key, its file
 * name or, for text kinds, its stem to sorted lists of keys; they are filled once, then edited key
 * by key. The disk map holds the first path a walk met for each file name, and changes reported in
 * between only mark names, so the next lookup of a marked name pays for the walk. `disk_mutex`
 * guards the disk half alone; edits to the key tables must be kept apart from their readers by the
 * caller.
 */
#include "graph/lookup_tables.h"

#include "util/clock.h"

namespace graph::index {

namespace {
// The page's project poll (and so how soon it asks the graph again).
constexpr auto k_walk_lifetime = std::chrono::seconds(2);
}  // namespace

namespace fs = std::filesystem;
using types::FileGraphEntry;
using namespace detail;

namespace detail {

void add_candidate(Candidates& table, std::string lookup, const std::string& key) {
  auto& keys = table[std::move(lookup)];
  // Inserting at the lower bound keeps byte order without a new sort. A key added twice is listed
  // twice.
  keys.insert(std::ranges::lower_bound(keys, key), key);
}

void remove_candidate(Candidates& table, const std::string& lookup, const std::string& key) {
  auto found = table.find(lookup);
  if (found == table.end()) return;
  auto& keys = found->second;
  if (auto at = std::ranges::lower_bound(keys, key); at != keys.end() && *at == key) keys.erase(at);
  // No empty list may stay behind: `first_candidate` takes `front()` unchecked.
  if (keys.empty()) table.erase(found);
}

const std::string* first_candidate(const Candidates& table, const std::string& lookup) {
  auto found = table.find(lookup);
  return found == table.end() ? nullptr : &found->second.front();
}

const std::vector<std::string>* candidates(const Candidates& table, const std::string& lookup) {
  auto found = table.find(lookup);
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace detail

void LookupTables::fill(const Files& files) {
  // Later calls do nothing, even with other `files`; changes must come through `add` and `remove`.
  std::call_once(keys_once, [&] {
    // One table per task.
    engine::parallel_for(3, 3, [&](std::int64_t table) {
      Candidates& filled = table == 0 ? by_lower_key : table == 1 ? by_lower_name : by_lower_stem;
      filled.reserve(files.size());
      for (const auto& [key, entry] : files) {
        std::string_view name = file_name_of(key);
        if (table == 0) {
          filled[lower(key)].push_back(key);
        } else if (table == 1) {
          filled[lower(name)].push_back(key);
        } else if (is_text_kind(entry.file_type)) {
          filled[lower(stem_of(name))].push_back(key);
        }
      }
      for (auto& [lookup, keys] : filled) {
        // The binary searches in `add_candidate` and `remove_candidate` need this order.
        if (keys.size() > 1) std::ranges::sort(keys);
      }
    });
  });
}

void LookupTables::add(const std::string& key, const FileGraphEntry& entry) {
  add_candidate(by_lower_key, lower(key), key);
  std::string_view name = file_name_of(key);
  add_candidate(by_lower_name, lower(name), key);
  if (is_text_kind(entry.file_type)) add_candidate(by_lower_stem, lower(stem_of(name)), key);
}

void LookupTables::remove(const std::string& key, const FileGraphEntry& entry) {
  remove_candidate(by_lower_key, lower(key), key);
  std::string_view name = file_name_of(key);
  remove_candidate(by_lower_name, lower(name), key);
  // `entry` must have the kind it was added with, or the stem table keeps the key.
  if (is_text_kind(entry.file_type)) remove_candidate(by_lower_stem, lower(stem_of(name)), key);
}

void LookupTables::disk_changed_at(std::string_view path) {
  std::lock_guard lock(disk_mutex);
  stale_names.insert(lower(file_name_of(path)));
  stale_names.insert(lower(file_name_of(normalize(path))));
}

void LookupTables::disk_gone_below(std::string_view prefix) {
  std::lock_guard lock(disk_mutex);
  std::erase_if(disk_by_lower_name, [&](const auto& item) {
    if (!item.second.starts_with(prefix)) return false;
    // Another file of this name may exist elsewhere, so the next lookup must walk rather than
    // report none.
    stale_names.insert(item.first);
    return true;
  });
}

std::optional<std::string> LookupTables::first_on_disk(const fs::path& root, std::string_view name) {
  std::string lowered = lower(name);
  std::lock_guard lock(disk_mutex);
  const auto now = util::clock().monotonic_now();
  // A walk at 10.0 s serves lookups until just before 12.0 s, unless the name asked for is marked
  // stale.
  if (!walked_at || now - *walked_at >= k_walk_lifetime || stale_names.contains(lowered)) {
    disk_by_lower_name.clear();
    walk_file_names(root, root, [&](const std::string& file_name, const std::string& relative) {
      // The first path met wins; returning false keeps the walk going, so one pass covers all
      // names.
      disk_by_lower_name.try_emplace(lower(file_name), util::decode_utf8_lossy(relative));
      return false;
    });
    walked_at = now;
    // Every name was just refreshed, and the lock held new marks off meanwhile.
    stale_names.clear();
  }
  auto found = disk_by_lower_name.find(lowered);
  if (found == disk_by_lower_name.end()) return std::nullopt;
  return found->second;
}

}  // namespace graph::index
