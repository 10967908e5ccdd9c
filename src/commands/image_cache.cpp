#include "commands/image_cache.h"

#include "json/writer.h"
#include "project/data_folder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace commands {
namespace {

constexpr std::string_view kIndexName = "image_cache/index.json";

// The index, read and replaced through the data folder's descriptors: a
// link in place of the data folder, the cache folder or the index is never
// followed.
struct Index {
  project::DataFolder data;
  json::Value document;

  json::Object& entries() { return document.find("entries")->as_object(); }
};

std::optional<Index> read_index(const fs::path& root) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return std::nullopt;
  auto bytes = data->read(kIndexName);
  if (!bytes || !*bytes) return std::nullopt;
  Index index{std::move(*data), {}};
  auto document = json::parse(**bytes);
  if (!document || !document->is_object()) return std::nullopt;
  const json::Value* entries = document->find("entries");
  if (!entries || !entries->is_object()) return std::nullopt;
  index.document = std::move(*document);
  return index;
}

bool by_key(const json::Member& a, const json::Member& b) { return a.first < b.first; }

bool strictly_ordered(const json::Object& members) {
  return std::adjacent_find(members.begin(), members.end(), [](const json::Member& a, const json::Member& b) {
           return !(a.first < b.first);
         }) == members.end();
}

// Members by key in byte order, one per key: the last of repeated keys, as
// a reader that keeps one value per key would have it.
void sort_unique(json::Object& members) {
  if (strictly_ordered(members)) return;
  std::stable_sort(members.begin(), members.end(), by_key);
  json::Object unique;
  unique.reserve(members.size());
  for (auto& member : members) {
    if (!unique.empty() && unique.back().first == member.first) {
      unique.back() = std::move(member);
    } else {
      unique.push_back(std::move(member));
    }
  }
  members = std::move(unique);
}

// Every object's keys in byte order, as the file is written. Objects
// already in that order (every object after the first rewrite) stay as
// they are.
void sort_keys(json::Value& value) {
  if (value.is_array()) {
    for (auto& item : value.as_array()) sort_keys(item);
  } else if (value.is_object()) {
    for (auto& member : value.as_object()) sort_keys(member.second);
    sort_unique(value.as_object());
  }
}

void write_sorted(const project::DataFolder& data, json::Value&& value) {
  sort_keys(value);
  (void)data.write(kIndexName, json::to_pretty_text(value));
}

}  // namespace

void migrate_image_cache_entry(const fs::path& root, std::string_view old_path, std::string_view new_path) {
  auto index = read_index(root);
  if (!index) return;
  json::Object& entries = index->entries();
  // A key given twice counts with its last value.
  std::optional<json::Value> moved;
  for (auto& [key, value] : entries) {
    if (key == old_path) moved = std::move(value);
  }
  if (!moved) return;
  std::erase_if(entries, [&](const json::Member& m) { return m.first == old_path || m.first == new_path; });
  entries.emplace_back(std::string(new_path), std::move(*moved));
  write_sorted(index->data, std::move(index->document));
}

void migrate_image_cache_entries_under_prefix(const fs::path& root, std::string_view old_folder,
                                              std::string_view new_folder) {
  auto index = read_index(root);
  if (!index) return;
  std::string prefix(old_folder);
  if (!prefix.ends_with('/')) prefix.push_back('/');
  json::Object& entries = index->entries();
  // Split keeping each side's order: the entries that move, under their
  // new keys, and the rest. Both are in key order already when the file
  // was (as every file this program wrote is), so one merge orders them.
  json::Object moved;
  json::Object kept;
  kept.reserve(entries.size());
  for (auto& entry : entries) {
    if (entry.first.starts_with(prefix)) {
      moved.emplace_back(std::string(new_folder) + entry.first.substr(old_folder.size()), std::move(entry.second));
    } else {
      kept.push_back(std::move(entry));
    }
  }
  if (moved.empty()) return;
  sort_unique(moved);
  sort_unique(kept);
  // A moved entry replaces one that stood under its new key.
  json::Object merged;
  merged.reserve(moved.size() + kept.size());
  auto m = moved.begin();
  auto k = kept.begin();
  while (m != moved.end() || k != kept.end()) {
    if (k == kept.end() || (m != moved.end() && m->first <= k->first)) {
      if (k != kept.end() && m->first == k->first) ++k;
      merged.push_back(std::move(*m++));
    } else {
      merged.push_back(std::move(*k++));
    }
  }
  entries = std::move(merged);
  write_sorted(index->data, std::move(index->document));
}

}  // namespace commands
