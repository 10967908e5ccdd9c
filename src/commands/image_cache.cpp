#include "commands/image_cache.h"

#include "file_locking.h"
#include "util/data_dir_name.h"
#include "util/file_io.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace commands {
namespace {

using Entries = std::map<std::string, json::Value>;

fs::path index_path(const fs::path& root) { return root / util::TUVEK_DIR_NAME / "image_cache" / "index.json"; }

struct Index {
  fs::path path;
  json::Value document;
  //! The "entries" object, by key; a key given twice keeps its last value.
  Entries entries;
};

std::optional<Index> read_index(const fs::path& root) {
  Index index{index_path(root), {}, {}};
  auto bytes = util::read_file_bytes(index.path, util::FileKinds::RegularOnly);
  if (!bytes) return std::nullopt;
  auto document = json::parse(*bytes);
  if (!document || !document->is_object()) return std::nullopt;
  json::Value* entries = document->find("entries");
  if (!entries || !entries->is_object()) return std::nullopt;
  for (auto& [key, value] : entries->as_object()) index.entries.insert_or_assign(key, std::move(value));
  index.document = std::move(*document);
  return index;
}

void write_index(Index& index) {
  json::Object entries;
  entries.reserve(index.entries.size());
  for (auto& [key, value] : index.entries) entries.emplace_back(key, std::move(value));
  index.document.set("entries", json::Value(std::move(entries)));
  atomic_write_json(index.path, index.document);
}

// The document as it is written: every object's keys in byte order, the
// last of repeated keys kept.
json::Value sorted(json::Value value) {
  if (value.is_array()) {
    for (auto& item : value.as_array()) item = sorted(std::move(item));
  } else if (value.is_object()) {
    std::map<std::string, json::Value> members;
    for (auto& [key, member] : value.as_object()) members.insert_or_assign(std::move(key), sorted(std::move(member)));
    json::Object ordered;
    ordered.reserve(members.size());
    for (auto& [key, member] : members) ordered.emplace_back(key, std::move(member));
    value = json::Value(std::move(ordered));
  }
  return value;
}

}  // namespace

void migrate_image_cache_entry(const fs::path& root, std::string_view old_path, std::string_view new_path) {
  auto index = read_index(root);
  if (!index) return;
  auto found = index->entries.find(std::string(old_path));
  if (found == index->entries.end()) return;
  json::Value value = std::move(found->second);
  index->entries.erase(found);
  index->entries.insert_or_assign(std::string(new_path), std::move(value));
  write_index(*index);
}

void migrate_image_cache_entries_under_prefix(const fs::path& root, std::string_view old_folder,
                                              std::string_view new_folder) {
  auto index = read_index(root);
  if (!index) return;
  std::string prefix(old_folder);
  if (!prefix.ends_with('/')) prefix.push_back('/');
  std::vector<std::string> keys;
  for (auto it = index->entries.lower_bound(prefix); it != index->entries.end() && it->first.starts_with(prefix); ++it) {
    keys.push_back(it->first);
  }
  if (keys.empty()) return;
  // One key at a time, in key order: a moved key replaces whatever stands
  // under its new name, including an entry moved before it.
  for (const auto& key : keys) {
    auto found = index->entries.find(key);
    if (found == index->entries.end()) continue;
    json::Value value = std::move(found->second);
    index->entries.erase(found);
    index->entries.insert_or_assign(std::string(new_folder) + key.substr(old_folder.size()), std::move(value));
  }
  write_index(*index);
}

void atomic_write_json(const fs::path& path, const json::Value& value) {
  (void)file_locking::atomic_write(path, json::to_pretty_text(sorted(value)));
}

}  // namespace commands
