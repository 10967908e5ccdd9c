#include "text_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <expected>
#include <memory>
#include <new>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "engine/thread_pool.h"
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

// The document, opened beneath the root after its canonical path was found
// inside it: a folder on the way swapped for a link after the walk or the
// command's checks cannot send the read elsewhere. Only a regular file is
// a document.
util::Result<util::UniqueFd> open_document(const fs::path& root, const fs::path& document) {
  constexpr std::string_view k_failure = "Failed to read document";
  constexpr std::string_view k_escape = "Failed to read document: Path escape attempt detected";
  auto checked = project::check_inside_root(root, document);
  if (!checked) return util::fail(std::string(k_failure) + ": " + checked.error());
  auto file = TRY(project::open_beneath_root(root, *checked, O_RDONLY | O_NONBLOCK | O_NOCTTY, {k_escape, k_failure}));
  struct stat info{};
  if (::fstat(file.get(), &info) != 0) return util::fail(std::string(k_failure) + ": " + util::os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return util::fail(std::string(k_failure) + ": " + util::os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return util::fail(std::string(k_failure) + ": Not a regular file");
  return file;
}

// The SHA-256 of the document's bytes, read a piece at a time: the checks of
// a scan run side by side, and a document of any size costs each of them
// only this buffer, never the whole document in memory.
util::Result<std::string> hash_document(int document) {
  constexpr std::size_t k_piece = std::size_t{1} << 20;
  std::unique_ptr<char[]> buffer(new char[k_piece]);
  util::Sha256 hash;
  for (off_t at = 0;;) {
    ssize_t n = ::pread(document, buffer.get(), k_piece, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::fail("Failed to read document: " + util::os_error_text(errno));
    if (n == 0) return hash.hex_digest();
    hash.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    at += n;
  }
}

struct Extraction {
  std::string text;
  std::uint32_t pages = 0;
};

// The helper reads the document from its descriptor.
util::Result<Extraction> extract(file_types::ViewerType kind, int document) {
  if (kind == file_types::ViewerType::pdf) {
    auto pdf = TRY(pdf::extract(document));
    return Extraction{std::move(pdf.text), pdf.pages};
  }
  return Extraction{TRY(docx::extract_text(document)), 0};
}

// The content folder, opened (and made) when the first text is stored and
// kept for the texts that follow: the checks of a scan store theirs at the
// same time, each write with its own sync, none waiting for another's.
class ContentFolder {
 public:
  explicit ContentFolder(const fs::path& root) : m_root(root) {}

  // Stores a text under its hash, replacing the file whole: a content file
  // is served by the time check without being hashed again, so a torn one
  // would stand as the document's text.
  util::Status store(std::string_view text_hash, std::string_view text) {
    const project::DataFolder* folder = TRY(opened());
    if (auto written = folder->write(content_name(text_hash), text); !written) {
      return util::fail("Failed to write cached text: " + written.error());
    }
    return {};
  }

 private:
  util::Result<const project::DataFolder*> opened() {
    std::lock_guard lock(m_mutex);
    if (!m_folder) m_folder.emplace(TRY(cache_folder(m_root, k_content_folder, "Failed to create content dir")));
    return &*m_folder;
  }

  const fs::path& m_root;
  std::mutex m_mutex;
  std::optional<project::DataFolder> m_folder;
};

// One document checked against the entry it had (none without one): its
// text, and the entry the index is to record for it (none on a hit by
// time, and on a failure). The index itself is not touched, so that the
// documents of a scan can be checked at the same time.
struct Check {
  util::Result<CachedText> cached;
  std::optional<TextCacheEntry> record;
};

Check check_document(const fs::path& root, std::string_view path, const TextCacheEntry* entry,
                     ContentFolder& content) {
  auto kind = file_types::get_viewer_type(path);
  if (kind != file_types::ViewerType::pdf && kind != file_types::ViewerType::docx) {
    return {util::fail("Not a cacheable document (PDF or DOCX)"), std::nullopt};
  }
  fs::path document = root / fs::path(path);
  struct stat info{};
  if (!util::passable(document) || ::stat(document.c_str(), &info) != 0) {
    return {util::fail("File not found"), std::nullopt};
  }
  std::uint64_t mtime = modification_seconds(info);

  // An unchanged modification time is trusted: the document is not read.
  if (entry && entry->last_checked_mtime != 0 && entry->last_checked_mtime == mtime) {
    if (auto text = read_content(root, entry->text_hash)) {
      return {CachedText{std::move(*text), CacheOutcome::Hit}, std::nullopt};
    }
  }

  auto opened = open_document(root, document);
  if (!opened) return {util::fail(std::move(opened).error()), std::nullopt};
  auto hashed = hash_document(opened->get());
  if (!hashed) return {util::fail(std::move(hashed).error()), std::nullopt};
  std::string content_hash = std::move(*hashed);
  // Touched, copied back or synchronised, but the same bytes: no extraction.
  if (entry && entry->content_hash == content_hash) {
    if (auto text = read_content(root, entry->text_hash)) {
      TextCacheEntry confirmed = *entry;
      confirmed.last_checked_mtime = mtime;
      return {CachedText{std::move(*text), CacheOutcome::Hit}, std::move(confirmed)};
    }
  }

  // The extraction reads the same opened file; should it change between the
  // hash and the extraction, the next check sees a new time and a new hash
  // and extracts it again.
  auto extraction = extract(kind, opened->get());
  if (!extraction) return {util::fail(std::move(extraction).error()), std::nullopt};
  std::string text_hash = sha256_bytes(extraction->text);
  if (auto stored = content.store(text_hash, extraction->text); !stored) {
    return {util::fail(std::move(stored).error()), std::nullopt};
  }
  // An older entry's content file stays: another document may share it.
  TextCacheEntry extracted{std::move(content_hash), std::move(text_hash),
                           util::format_rfc3339(util::now(), util::UtcSuffix::Offset), extraction->pages, mtime};
  return {CachedText{std::move(extraction->text), CacheOutcome::Extracted}, std::move(extracted)};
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
  auto entry = index.entries.find(std::string(path));
  ContentFolder content(root);
  auto checked = check_document(root, path, entry == index.entries.end() ? nullptr : &entry->second, content);
  if (checked.record) index.entries.insert_or_assign(std::string(path), std::move(*checked.record));
  return std::move(checked.cached);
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

// The walk of collect_cacheable_document_paths, adding to `paths`.
std::optional<state::UnreadableFolder> walk_documents(const fs::path& root, const fs::path& folder,
                                                      state::OnUnreadable on_unreadable,
                                                      std::vector<std::string>& paths) {
  return state::visit_project_files(folder, root, on_unreadable, [&](state::WalkedFile file) {
    if (is_cacheable(file.name)) paths.push_back(std::move(file.path));
  });
}

FileExtractionOutcome outcome_of(std::string path, const util::Result<CachedText>& checked) {
  if (!checked) return {std::move(path), ExtractionStatus::Failed, checked.error()};
  return {std::move(path),
          checked->outcome == CacheOutcome::Extracted ? ExtractionStatus::Extracted : ExtractionStatus::Hit,
          std::nullopt};
}

// A document of a scan once checked; its text is not kept.
struct Scanned {
  FileExtractionOutcome outcome;
  std::optional<TextCacheEntry> record;
};

// One document of a scan checked; whatever goes wrong with it (even memory
// running out) is that document's failure, never the scan's.
Scanned check_alone(const fs::path& root, const std::string& path, const TextCacheIndex& index,
                    ContentFolder& content) {
  auto failed = [&](std::string error) {
    return Scanned{{path, ExtractionStatus::Failed, std::move(error)}, std::nullopt};
  };
  try {
    auto entry = index.entries.find(path);
    auto checked = check_document(root, path, entry == index.entries.end() ? nullptr : &entry->second, content);
    return {outcome_of(path, checked.cached), std::move(checked.record)};
  } catch (const std::bad_alloc&) {
    return failed("Failed to read document: " + util::os_error_text(ENOMEM));
  } catch (const std::exception& error) {
    return failed(std::string("Failed to read document: ") + error.what());
  }
}

// Checks the documents at `paths`, as many at once as there are cores on
// the engine's pool (at the caller's priority: the background pool for a
// background thread), each extraction in a helper process of its own within
// the helper's limits. No check holds its document in memory: each streams
// it through a small buffer to hash it, and the helper reads it from its
// descriptor, so what the checks hold at once does not grow with the size
// or the number of documents. `index` is only read meanwhile; it takes the
// documents' records afterwards, in walk order.
//
// The events go out as they would for one document after another: a
// document's "started" once the one before it is done, its "done" once it
// is done itself, so one finished early waits for its turn. Whichever
// thread finished the awaited document sends them, one at a time. An event
// that throws ends the scan with its exception; documents not yet begun
// are then not checked. A document that fails fails alone.
std::vector<FileExtractionOutcome> check_documents(const fs::path& root, const std::vector<std::string>& paths,
                                                    TextCacheIndex& index, const ScanEvents& events) {
  const std::size_t count = paths.size();
  std::vector<std::optional<Scanned>> scanned(count);
  ContentFolder content(root);
  std::mutex mutex;
  std::size_t announced = 0;
  std::exception_ptr failure;

  // With `mutex` held.
  auto announce = [&] {
    while (announced < count && scanned[announced]) {
      if (events.file_done) events.file_done(scanned[announced]->outcome);
      ++announced;
      if (announced < count && events.file_started) events.file_started(paths[announced]);
    }
  };
  auto check = [&](std::int64_t i) {
    const std::string& path = paths[static_cast<std::size_t>(i)];
    try {
      {
        std::lock_guard lock(mutex);
        if (failure) return;
      }
      Scanned done = check_alone(root, path, index, content);
      std::lock_guard lock(mutex);
      if (failure) return;
      scanned[static_cast<std::size_t>(i)] = std::move(done);
      announce();
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
    }
  };

  if (count > 0 && events.file_started) events.file_started(paths.front());
  engine::parallel_for(static_cast<std::int64_t>(count), engine::hardware_threads(), check);
  if (failure) std::rethrow_exception(failure);

  std::vector<FileExtractionOutcome> outcomes;
  outcomes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (scanned[i]->record) index.entries.insert_or_assign(paths[i], std::move(*scanned[i]->record));
    outcomes.push_back(std::move(scanned[i]->outcome));
  }
  return outcomes;
}

}  // namespace

std::vector<std::string> collect_cacheable_document_paths(const fs::path& root, const fs::path& folder) {
  std::vector<std::string> paths;
  (void)walk_documents(root, folder, state::OnUnreadable::Skip, paths);
  return paths;
}

util::Status scan_dir_recursive(const fs::path& root, const fs::path& folder, TextCacheIndex& index,
                                std::uint32_t& hits, std::uint32_t& extractions) {
  std::vector<std::string> paths;
  if (auto unreadable = walk_documents(root, folder, state::OnUnreadable::Stop, paths)) {
    return util::fail("Failed to read dir " + project::quoted_path(unreadable->folder) + ": " +
                      util::os_error_text(unreadable->error));
  }
  for (const auto& outcome : check_documents(root, paths, index, {})) {
    if (outcome.status == ExtractionStatus::Extracted) ++extractions;
    if (outcome.status == ExtractionStatus::Hit) ++hits;
  }
  return {};
}

std::vector<FileExtractionOutcome> scan_and_cache_documents_with_status(const fs::path& root,
                                                                        const ScanEvents& events) {
  auto paths = collect_cacheable_document_paths(root, root);
  events.scan_paths(paths);
  auto index = load_index(root);
  auto outcomes = check_documents(root, paths, index, events);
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
