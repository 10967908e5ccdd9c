#include "text_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <unordered_set>
#include <utility>

#include "file_locking.h"
#include "file_types.h"
#include "project/data_folder.h"
#include "project/path_safety.h"
#include "state/data_dir.h"
#include "state/project_walk.h"
#include "text_cache/docx.h"
#include "text_cache/pdf.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/sha256.h"
#include "util/time.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace text_cache {
namespace {

constexpr std::string_view k_index_label = "text cache index";

// The cache's places in the data folder. Everything under them is reached
// through project::DataFolder, without following a link: a cloned project
// whose data folder, cache or content folder is a link elsewhere must
// neither show files from there as cached text nor have them replaced or
// deleted.
constexpr std::string_view k_cache_folder = "text_cache";
constexpr std::string_view k_content_folder = "text_cache/content";
constexpr std::string_view k_index_name = "text_cache/index.json";
std::string content_name(std::string_view text_hash) { return std::string(text_hash) + ".txt"; }

// A content file's text; none when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_content(const fs::path& root, std::string_view text_hash) {
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return std::nullopt;
  auto bytes = data->read(std::string(k_content_folder) + "/" + content_name(text_hash));
  if (!bytes || !*bytes || util::validate_utf8(**bytes)) return std::nullopt;
  return std::move(**bytes);
}

// The folder `relative` of the data folder, made when it is not there yet.
// `failure` names the step in the errors.
util::Result<project::DataFolder> cache_folder(const fs::path& root, std::string_view relative,
                                               std::string_view failure) {
  auto data = TRY(project::DataFolder::open(root, project::Create::yes));
  auto folder = data.folder(relative, project::Create::yes);
  if (!folder) return util::fail(std::string(failure) + ": " + folder.error());
  return std::move(*folder);
}

// The document's modification time in whole seconds; 0 before 1970.
std::uint64_t modification_seconds(const struct stat& info) {
  return info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0;
}

// The document's bytes, read through a descriptor opened beneath the root
// after its canonical path was found inside it: a folder on the way
// swapped for a link after the walk or the command's checks cannot send
// the read elsewhere.
util::Result<std::string> read_document(const fs::path& root, const fs::path& document) {
  constexpr std::string_view k_failure = "Failed to read document";
  constexpr std::string_view k_escape = "Failed to read document: Path escape attempt detected";
  auto checked = project::check_inside_root(root, document);
  if (!checked) return util::fail(std::string(k_failure) + ": " + checked.error());
  auto file = TRY(project::open_beneath_root(root, *checked, O_RDONLY | O_NONBLOCK | O_NOCTTY, {k_escape, k_failure}));
  auto bytes = util::read_fd_bytes(file.get(), util::FileKinds::RegularOnly);
  if (bytes) return std::move(*bytes);
  struct stat info{};
  bool folder = ::fstat(file.get(), &info) == 0 && S_ISDIR(info.st_mode);
  return util::fail(std::string(k_failure) + ": " + (folder ? util::os_error_text(EISDIR) : bytes.error().text));
}

struct Extraction {
  std::string text;
  std::uint32_t pages = 0;
};

util::Result<Extraction> extract(file_types::ViewerType kind, std::string_view bytes) {
  if (kind == file_types::ViewerType::pdf) {
    auto pdf = TRY(pdf::extract(bytes));
    return Extraction{std::move(pdf.text), pdf.pages};
  }
  return Extraction{TRY(docx::extract_text(bytes)), 0};
}

// Stores a text under its hash, replacing the file whole: a content file is
// served by the time check without being hashed again, so a torn one would
// stand as the document's text.
util::Status store_text(const fs::path& root, std::string_view text_hash, std::string_view text) {
  auto folder = TRY(cache_folder(root, k_content_folder, "Failed to create content dir"));
  if (auto written = folder.write(content_name(text_hash), text); !written) {
    return util::fail("Failed to write cached text: " + written.error());
  }
  return {};
}

}  // namespace

fs::path index_path(const fs::path& root) { return root / state::TUVEK_DIR_NAME / k_index_name; }

fs::path content_dir(const fs::path& root) { return root / state::TUVEK_DIR_NAME / k_content_folder; }

std::string sha256_bytes(std::string_view bytes) { return util::sha256_hex(bytes); }

TextCacheIndex load_index(const fs::path& root) {
  // No index yet (or no folder for it) is the empty cache, silently; a link
  // in the data's place is reported once by the data folder itself.
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return {};
  auto index = state::parse_json_with_recovery<TextCacheIndex>(*data, k_index_name, k_index_label);
  if (!index || index->version != INDEX_VERSION) return {};
  std::erase_if(index->entries, [](const auto& item) {
    return !util::is_sha256_hex(item.second.text_hash) || !util::is_sha256_hex(item.second.content_hash);
  });
  return std::move(*index);
}

util::Status save_index(const fs::path& root, const TextCacheIndex& index) {
  auto folder = TRY(cache_folder(root, k_cache_folder, "Failed to create cache dir"));
  if (auto written = folder.write("index.json", json::to_pretty(index)); !written) {
    return util::fail("Failed to write index: " + written.error());
  }
  return {};
}

std::optional<TextCacheEntry> get_cache_entry(const fs::path& root, std::string_view path) {
  auto index = load_index(root);
  auto found = index.entries.find(std::string(path));
  if (found == index.entries.end()) return std::nullopt;
  return std::move(found->second);
}

std::optional<std::string> get_cached_text(const fs::path& root, std::string_view path) {
  return get_cached_text(root, load_index(root), path);
}

std::optional<std::string> get_cached_text(const fs::path& root, const TextCacheIndex& index, std::string_view path) {
  auto entry = index.entries.find(std::string(path));
  if (entry == index.entries.end()) return std::nullopt;
  return read_content(root, entry->second.text_hash);
}

util::Result<CachedText> ensure_text_cache_shared_index(const fs::path& root, std::string_view path,
                                                        TextCacheIndex& index) {
  auto kind = file_types::get_viewer_type(path);
  if (kind != file_types::ViewerType::pdf && kind != file_types::ViewerType::docx) {
    return util::fail("Not a cacheable document (PDF or DOCX)");
  }
  fs::path document = root / fs::path(path);
  struct stat info{};
  if (!util::passable(document) || ::stat(document.c_str(), &info) != 0) return util::fail("File not found");
  std::uint64_t mtime = modification_seconds(info);

  auto entry = index.entries.find(std::string(path));
  bool has_entry = entry != index.entries.end();
  // An unchanged modification time is trusted: the document is not read.
  if (has_entry && entry->second.last_checked_mtime != 0 && entry->second.last_checked_mtime == mtime) {
    if (auto text = read_content(root, entry->second.text_hash)) return CachedText{std::move(*text), CacheOutcome::Hit};
  }

  std::string bytes = TRY(read_document(root, document));
  std::string content_hash = sha256_bytes(bytes);
  // Touched, copied back or synchronised, but the same bytes: no extraction.
  if (has_entry && entry->second.content_hash == content_hash) {
    if (auto text = read_content(root, entry->second.text_hash)) {
      entry->second.last_checked_mtime = mtime;
      return CachedText{std::move(*text), CacheOutcome::Hit};
    }
  }

  auto extraction = TRY(extract(kind, bytes));
  std::string text_hash = sha256_bytes(extraction.text);
  TRY_STATUS(store_text(root, text_hash, extraction.text));
  // An older entry's content file stays: another document may share it.
  index.entries.insert_or_assign(std::string(path),
                                 TextCacheEntry{std::move(content_hash), std::move(text_hash),
                                                util::format_rfc3339(util::now(), util::UtcSuffix::Offset),
                                                extraction.pages, mtime});
  return CachedText{std::move(extraction.text), CacheOutcome::Extracted};
}

util::Result<CachedText> ensure_text_cache(const fs::path& root, std::string_view path) {
  auto index = load_index(root);
  auto cached = TRY(ensure_text_cache_shared_index(root, path, index));
  // Saved on a hit as well: a hit by hash has updated the entry's time. A
  // failed save only costs the next check an extraction.
  (void)save_index(root, index);
  return cached;
}

// ---- whole-project scans ----

namespace {

bool is_cacheable(std::string_view name) {
  auto kind = file_types::get_viewer_type(name);
  return kind == file_types::ViewerType::pdf || kind == file_types::ViewerType::docx;
}

FileExtractionOutcome outcome_of(std::string path, const util::Result<CachedText>& checked) {
  if (!checked) return {std::move(path), ExtractionStatus::Failed, checked.error()};
  return {std::move(path),
          checked->outcome == CacheOutcome::Extracted ? ExtractionStatus::Extracted : ExtractionStatus::Hit,
          std::nullopt};
}

}  // namespace

std::vector<std::string> collect_cacheable_document_paths(const fs::path& root, const fs::path& folder) {
  std::vector<std::string> paths;
  (void)state::visit_project_files(folder, root, state::OnUnreadable::Skip, [&](state::WalkedFile file) {
    if (is_cacheable(file.name)) paths.push_back(std::move(file.path));
  });
  return paths;
}

util::Status scan_dir_recursive(const fs::path& root, const fs::path& folder, TextCacheIndex& index,
                                std::uint32_t& hits, std::uint32_t& extractions) {
  auto unreadable = state::visit_project_files(folder, root, state::OnUnreadable::Stop, [&](state::WalkedFile file) {
    if (!is_cacheable(file.name)) return;
    auto checked = ensure_text_cache_shared_index(root, file.path, index);
    if (!checked) return;
    ++(checked->outcome == CacheOutcome::Extracted ? extractions : hits);
  });
  if (unreadable) {
    return util::fail("Failed to read dir " + project::quoted_path(unreadable->folder) + ": " +
                      util::os_error_text(unreadable->error));
  }
  return {};
}

std::vector<FileExtractionOutcome> scan_and_cache_documents_with_status(const fs::path& root,
                                                                        const ScanEvents& events) {
  auto paths = collect_cacheable_document_paths(root, root);
  events.scan_paths(paths);
  auto index = load_index(root);
  std::vector<FileExtractionOutcome> outcomes;
  outcomes.reserve(paths.size());
  for (auto& path : paths) {
    events.file_started(path);
    auto checked = ensure_text_cache_shared_index(root, path, index);
    outcomes.push_back(outcome_of(std::move(path), checked));
    events.file_done(outcomes.back());
  }
  // One save for the whole scan; none, and no index file, without documents.
  if (!outcomes.empty()) (void)save_index(root, index);
  return outcomes;
}

util::Result<std::uint32_t> scan_and_cache_pdfs(const fs::path& root) {
  auto index = load_index(root);
  std::uint32_t hits = 0;
  std::uint32_t extractions = 0;
  TRY_STATUS(scan_dir_recursive(root, root, index, hits, extractions));
  (void)save_index(root, index);
  return hits + extractions;
}

// ---- upkeep ----

namespace {

std::string folder_prefix(std::string_view folder) {
  std::string prefix(folder);
  if (!prefix.ends_with('/')) prefix.push_back('/');
  return prefix;
}

// Removes the entries under the given keys, then deletes the content files
// that no remaining entry names.
void remove_entries(const fs::path& root, TextCacheIndex& index, const std::vector<std::string>& keys) {
  std::unordered_set<std::string> orphaned;
  for (const auto& key : keys) {
    auto found = index.entries.find(key);
    if (found == index.entries.end()) continue;
    orphaned.insert(found->second.text_hash);
    index.entries.erase(found);
  }
  for (const auto& [path, entry] : index.entries) orphaned.erase(entry.text_hash);
  if (orphaned.empty()) return;
  auto data = project::DataFolder::open(root, project::Create::no);
  if (!data) return;
  auto folder = data->folder(k_content_folder, project::Create::no);
  if (!folder) return;
  for (const auto& text_hash : orphaned) (void)folder->remove(content_name(text_hash));
}

}  // namespace

void invalidate_cache_entry(const fs::path& root, std::string_view path) {
  auto index = load_index(root);
  std::string key(path);
  if (!index.entries.contains(key)) return;
  remove_entries(root, index, {key});
  (void)save_index(root, index);
}

void invalidate_cache_entries_under_prefix(const fs::path& root, std::string_view folder) {
  auto index = load_index(root);
  std::string prefix = folder_prefix(folder);
  std::vector<std::string> keys;
  for (const auto& [path, entry] : index.entries) {
    if (path.starts_with(prefix)) keys.push_back(path);
  }
  if (keys.empty()) return;
  remove_entries(root, index, keys);
  (void)save_index(root, index);
}

void migrate_cache_entry(const fs::path& root, std::string_view old_path, std::string_view new_path) {
  auto index = load_index(root);
  auto found = index.entries.find(std::string(old_path));
  if (found == index.entries.end()) return;
  TextCacheEntry entry = std::move(found->second);
  index.entries.erase(found);
  // An entry already at the new path is replaced; its content file stays.
  index.entries.insert_or_assign(std::string(new_path), std::move(entry));
  (void)save_index(root, index);
}

void migrate_cache_entries_under_prefix(const fs::path& root, std::string_view old_folder,
                                        std::string_view new_folder) {
  auto index = load_index(root);
  std::string prefix = folder_prefix(old_folder);
  std::vector<std::pair<std::string, TextCacheEntry>> moved;
  for (const auto& item : index.entries) {
    if (item.first.starts_with(prefix)) moved.push_back(item);
  }
  if (moved.empty()) return;
  for (const auto& [path, entry] : moved) index.entries.erase(path);
  for (auto& [path, entry] : moved) {
    // The rest after the old path as passed, so "papers" to "archive/papers"
    // keeps the "/" that follows it.
    std::string key = std::string(new_folder) + path.substr(old_folder.size());
    index.entries.insert_or_assign(std::move(key), std::move(entry));
  }
  (void)save_index(root, index);
}

}  // namespace text_cache
