#include "versions/named_versions.h"

#include "json/reader.h"
#include "project/data_folder.h"
#include "util/diagnostics.h"
#include "util/time.h"
#include "versions/data_file.h"
#include "versions/file_versions.h"
#include "versions/storage.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace versions::named_versions {

namespace {

constexpr std::string_view kFileName = "named_versions.json";
constexpr std::string_view kLabel = "named versions";

// The tags as a caller that changes them or prunes must see them: a file
// that cannot be read is an error, so neither a save nor a prune goes
// ahead without the tags it holds.
util::Result<NamedVersionsIndex> load_for_update(const fs::path& root) {
  return data_file::load_for_update<NamedVersionsIndex>(root, kFileName, kLabel);
}

// A change of the tags under the file's lock; `change` says whether to write.
template <class Change>
util::Status update(const fs::path& root, Change&& change) {
  return data_file::update<NamedVersionsIndex>(root, kFileName, kLabel, std::forward<Change>(change));
}

// The entries beside the tags file that hold corrupt tags files set aside,
// in listing order.
util::Result<std::vector<project::DataEntry>> set_aside_copies(const project::DataFolder& data) {
  const std::string prefix = std::string(kFileName) + ".corrupt.";
  auto entries = data.list();
  if (!entries) return util::fail("Failed to read named versions: " + entries.error());
  std::erase_if(*entries, [&](const project::DataEntry& entry) { return !entry.name.starts_with(prefix); });
  return std::move(*entries);
}

// The version ids a damaged tags file still shows: every "version_id" key
// followed by a colon and a string, wherever it stands, the string read by
// the JSON rules. What cannot be read so is passed over; an id too many
// only keeps a version longer.
std::set<std::string> version_ids_in(std::string_view text) {
  static constexpr std::string_view kKey = "\"version_id\"";
  std::set<std::string> ids;
  for (auto at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
    json::TextReader reader(text.substr(at + kKey.size()));
    if (reader.peek_ws() != ':') continue;
    reader.eat();
    if (reader.peek_ws() != '"') continue;
    reader.eat();
    std::string id;
    if (reader.parse_string(id) && !id.empty()) ids.insert(std::move(id));
  }
  return ids;
}

// The version ids in a set-aside copy; none in what is no regular file (a
// folder that stood at the tags file's name held no tags, and a link is no
// copy the store made).
util::Result<std::set<std::string>> version_ids_in_copy(const project::DataFolder& data,
                                                        const project::DataEntry& entry) {
  bool regular = entry.type == DT_REG;
  if (entry.type == DT_UNKNOWN) {
    auto info = data.stat(entry.name);
    regular = info && S_ISREG(info->st_mode);
  }
  if (!regular) return std::set<std::string>();
  auto text = data.read(entry.name);
  if (!text) return util::fail("Failed to read named versions: " + entry.name + ": " + text.error());
  if (!*text) return std::set<std::string>();
  return version_ids_in(**text);
}

}  // namespace

NamedVersionsIndex load_named_versions(const fs::path& root) {
  return data_file::load<NamedVersionsIndex>(root, kFileName, kLabel);
}

util::Status save_named_versions(const fs::path& root, const NamedVersionsIndex& index) {
  return data_file::save(root, kFileName, index, kLabel);
}

util::Result<NamedVersion> create_named_version(const fs::path& root, std::string_view file_path,
                                                std::string_view version_id, std::string name,
                                                std::optional<std::string> label, std::optional<std::string> color) {
  auto version = TRY(file_versions::get_version_by_id(root, file_path, version_id));
  if (!version) return util::fail("Version not found: " + std::string(version_id));
  // Made before the change, which runs again from a fresh read when its
  // lock was taken meanwhile: it only copies.
  const NamedVersion tag{file_versions::generate_version_id(),
                         std::move(version->file_path),
                         std::move(version->version_id),
                         std::move(name),
                         std::move(label),
                         std::move(color),
                         util::UtcTime{util::now()}};
  TRY_STATUS(update(root, [&](NamedVersionsIndex& index) -> util::Result<bool> {
    const bool taken = std::ranges::any_of(index.named_versions, [&](const NamedVersion& other) {
      return other.file_path == file_path && other.name == tag.name;
    });
    if (taken) {
      return util::fail("Named version '" + tag.name + "' already exists for file '" + std::string(file_path) + "'");
    }
    index.named_versions.insert(index.named_versions.begin(), tag);
    return true;
  }));
  return tag;
}

util::Result<NamedVersion> update_named_version(const fs::path& root, std::string_view id,
                                                std::optional<std::string> name, std::optional<std::string> color) {
  NamedVersion updated;
  TRY_STATUS(update(root, [&](NamedVersionsIndex& index) -> util::Result<bool> {
    auto found = std::ranges::find(index.named_versions, id, &NamedVersion::id);
    if (found == index.named_versions.end()) return util::fail("Named version not found: " + std::string(id));
    if (name) {
      const bool taken = std::ranges::any_of(index.named_versions, [&](const NamedVersion& tag) {
        return tag.id != found->id && tag.file_path == found->file_path && tag.name == *name;
      });
      if (taken) return util::fail("Named version '" + *name + "' already exists for this file");
      found->name = *name;
    }
    if (color) found->color = color;
    updated = *found;
    return true;
  }));
  return updated;
}

util::Result<bool> delete_named_version(const fs::path& root, std::string_view id) {
  bool removed = false;
  TRY_STATUS(update(root, [&](NamedVersionsIndex& index) -> util::Result<bool> {
    removed = std::erase_if(index.named_versions, [&](const NamedVersion& tag) { return tag.id == id; }) > 0;
    return removed;
  }));
  return removed;
}

util::Result<std::set<std::string>> get_protected_version_ids(const fs::path& root) {
  auto index = TRY(load_for_update(root));
  std::set<std::string> ids;
  for (auto& tag : index.named_versions) ids.insert(std::move(tag.version_id));
  return ids;
}

util::Result<std::uint64_t> migrate_named_versions_for_file(const fs::path& root, std::string_view old_path,
                                                            std::string_view new_path) {
  std::uint64_t moved = 0;
  TRY_STATUS(update(root, [&](NamedVersionsIndex& index) -> util::Result<bool> {
    moved = 0;
    for (auto& tag : index.named_versions) {
      if (tag.file_path == old_path) {
        tag.file_path = std::string(new_path);
        ++moved;
      }
    }
    return moved > 0;
  }));
  return moved;
}

util::Result<std::set<std::string>> protected_ids_for_pruning(const fs::path& root) {
  // Reading may itself find the file corrupt and set it aside, so the
  // copies are looked for after it.
  auto ids = TRY(get_protected_version_ids(root));
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return util::fail("Failed to read named versions: " + data.error());
  if (!data->present()) return ids;
  const auto copies = TRY(set_aside_copies(*data));
  if (copies.empty()) return ids;
  if (!data->stat(kFileName)) {
    std::string reason = "Failed to read named versions: " + std::string(kFileName) + " was set aside as " +
                         copies.front().name +
                         " after it was found corrupt; versions are not pruned until named versions are saved again";
    util::print_diagnostic("Warning: " + reason);
    return util::fail(std::move(reason));
  }
  // Tags saved since hold none of the copies' tags, yet the user tagged
  // those versions to keep them.
  for (const auto& copy : copies) ids.merge(TRY(version_ids_in_copy(*data, copy)));
  return ids;
}

}  // namespace versions::named_versions
