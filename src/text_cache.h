#pragma once

// The text cache: the plain text of each PDF and DOCX document of a
// project, extracted once and kept until the document changes, for the
// project search, the semantic index and the viewers.
//
// On disk, in the project data folder:
//   text_cache/index.json              the index (TextCacheIndex), pretty JSON
//   text_cache/content/<text_hash>.txt one file per distinct text, UTF-8
// Documents with equal texts share one content file.
//
// Nothing is kept in memory between calls and no lock is taken: every
// operation that changes the cache loads the index, changes its own copy and
// writes the whole index back. When two overlap, the last save wins; content
// files are written before the entries that name them, so a lost entry costs
// one more extraction, never a text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "util/result.h"

namespace text_cache {

inline constexpr std::uint32_t INDEX_VERSION = 2;

//! One cached document.
struct TextCacheEntry {
  //! SHA-256 of the document's bytes when it was extracted.
  std::string content_hash;
  //! SHA-256 of the text's UTF-8 bytes; names the content file.
  std::string text_hash;
  //! RFC 3339, UTC, written with "+00:00".
  std::string extracted_at;
  //! Pages of a PDF; 0 for a DOCX.
  std::uint32_t total_pages = 0;
  //! The document's modification time (whole seconds since 1970) when the
  //! entry was last confirmed; 0 when none was available.
  std::uint64_t last_checked_mtime = 0;

  friend bool operator==(const TextCacheEntry&, const TextCacheEntry&) = default;

  static constexpr std::string_view json_name = "TextCacheEntry";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content_hash", &TextCacheEntry::content_hash),
                      json::field("text_hash", &TextCacheEntry::text_hash),
                      json::field("extracted_at", &TextCacheEntry::extracted_at),
                      json::field("total_pages", &TextCacheEntry::total_pages),
                      json::field("last_checked_mtime", &TextCacheEntry::last_checked_mtime,
                                  json::DefaultValue<std::uint64_t>{})};
  }
};

//! The whole index: project-relative path (byte-exact) → entry.
struct TextCacheIndex {
  std::uint32_t version = INDEX_VERSION;
  std::unordered_map<std::string, TextCacheEntry> entries;

  static constexpr std::string_view json_name = "TextCacheIndex";
  static constexpr auto json_fields() {
    return std::tuple{json::field("version", &TextCacheIndex::version),
                      json::field("entries", &TextCacheIndex::entries)};
  }
};

//! How a text was obtained: from the cache, or by extracting the document now.
enum class CacheOutcome { Hit, Extracted };

struct CachedText {
  std::string text;
  CacheOutcome outcome;
};

//! <root>/.tuvek.nosync/text_cache/index.json
std::filesystem::path index_path(const std::filesystem::path& root);
//! <root>/.tuvek.nosync/text_cache/content
std::filesystem::path content_dir(const std::filesystem::path& root);

//! SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_bytes(std::string_view bytes);

//! The index, or the empty one (version 2, no entries) when there is none,
//! it cannot be read, it is corrupt (reported on standard error and moved
//! aside) or it has another version (left on disk until the next save).
//! Entries whose hashes are not 64 lower-case hexadecimal digits are left
//! out: a hash names a file, and nothing else may.
TextCacheIndex load_index(const std::filesystem::path& root);

//! Writes the whole index, creating the folders it needs. Errors: "Root
//! path does not exist: {}", "Failed to create cache dir: {}", "Failed to
//! serialize index: {}", "Failed to write index: {}".
[[nodiscard]] util::Status save_index(const std::filesystem::path& root, const TextCacheIndex& index);

//! A copy of the entry stored under exactly `path`.
std::optional<TextCacheEntry> get_cache_entry(const std::filesystem::path& root, std::string_view path);

//! The cached text of the document at `path`, as last extracted (no check
//! that the document is unchanged); none without an entry or a readable
//! UTF-8 content file. The one way other subsystems read document text.
std::optional<std::string> get_cached_text(const std::filesystem::path& root, std::string_view path);

//! The same from an index the caller has loaded: for work that reads many
//! documents, which loads the index once.
std::optional<std::string> get_cached_text(const std::filesystem::path& root, const TextCacheIndex& index,
                                           std::string_view path);

//! The text of the PDF or DOCX document at the project-relative `path`,
//! from `index` when the entry is still valid (same modification time, or
//! same bytes), else extracted now and recorded in `index` (which the caller
//! saves). On error `index` is unchanged. Errors: "Not a cacheable document
//! (PDF or DOCX)", "File not found", "Failed to read document: {}", the
//! texts of text_cache::pdf and text_cache::docx (among them "Document text
//! is larger than 64 MiB"), "Root path does not exist: {}", "Failed to
//! create content dir: {}", "Failed to write cached text: {}".
[[nodiscard]] util::Result<CachedText> ensure_text_cache_shared_index(const std::filesystem::path& root,
                                                                      std::string_view path, TextCacheIndex& index);

//! The same for one document: loads the index, and saves it unless the
//! check failed (a failed save is ignored).
[[nodiscard]] util::Result<CachedText> ensure_text_cache(const std::filesystem::path& root, std::string_view path);

// ---- whole-project scans ----

enum class ExtractionStatus { Extracted, Hit, Failed };

//! One document's outcome in a scan; the payload of "text-cache-file-done".
struct FileExtractionOutcome {
  std::string rel_path;
  ExtractionStatus status = ExtractionStatus::Failed;
  //! The check's error text when it failed.
  std::optional<std::string> error;

  friend bool operator==(const FileExtractionOutcome&, const FileExtractionOutcome&) = default;

  static constexpr std::string_view json_name = "FileExtractionOutcome";
  static constexpr auto json_fields() {
    return std::tuple{json::field("rel_path", &FileExtractionOutcome::rel_path),
                      json::field("status", &FileExtractionOutcome::status),
                      json::field("error", &FileExtractionOutcome::error)};
  }
};

//! Where a scan's progress goes, one call per event, in order.
struct ScanEvents {
  //! Every path the scan will check, in order; once, before the first.
  std::function<void(const std::vector<std::string>&)> scan_paths;
  std::function<void(const std::string&)> file_started;
  std::function<void(const FileExtractionOutcome&)> file_done;
};

//! The project-relative paths of the PDF and DOCX documents at or below
//! `folder`, in the project walk's order (names for which
//! state::should_skip_dir holds left out, links to folders inside the
//! project followed, links that leave the project passed over). A folder
//! that cannot be listed contributes nothing.
std::vector<std::string> collect_cacheable_document_paths(const std::filesystem::path& root,
                                                          const std::filesystem::path& folder);

//! The same walk, then each document checked as
//! ensure_text_cache_shared_index checks it (as many at once as there are
//! cores), counting hits and extractions; a document that fails is passed
//! over. A folder that cannot be listed ends the walk before any document
//! is checked: "Failed to read dir {}: {}" (the folder quoted, the
//! system's text).
[[nodiscard]] util::Status scan_dir_recursive(const std::filesystem::path& root, const std::filesystem::path& folder,
                                              TextCacheIndex& index, std::uint32_t& hits,
                                              std::uint32_t& extractions);

//! Brings every document of the project into the cache, as many at once
//! as there are cores, and saves the index once (not at all without
//! documents). `events` hears of the documents in walk order, as if they
//! were checked one after another; its calls come one at a time, from the
//! calling thread or the engine's pool threads. One outcome per document,
//! in walk order.
std::vector<FileExtractionOutcome> scan_and_cache_documents_with_status(const std::filesystem::path& root,
                                                                        const ScanEvents& events);

//! The same without events: the number of documents whose text is cached
//! (hits and extractions). Errors: those of scan_dir_recursive, after
//! which the index is not saved.
[[nodiscard]] util::Result<std::uint32_t> scan_and_cache_pdfs(const std::filesystem::path& root);

// ---- upkeep when the program deletes, renames or moves items ----
//
// Best effort and silent: keys are compared byte for byte, and the index is
// written only when an entry matched. A content file goes only when no
// remaining entry names it: documents with equal texts share one.

//! Drops the entry of a deleted file.
void invalidate_cache_entry(const std::filesystem::path& root, std::string_view path);

//! Drops the entries under a deleted folder (`folder` + "/", or `folder`
//! itself when it ends with "/").
void invalidate_cache_entries_under_prefix(const std::filesystem::path& root, std::string_view folder);

//! Moves the entry of a renamed or moved file, replacing any entry at the
//! new path.
void migrate_cache_entry(const std::filesystem::path& root, std::string_view old_path, std::string_view new_path);

//! Moves every entry under a renamed or moved folder: the new key is
//! `new_folder` followed by what comes after the first old_folder.size()
//! bytes of the old key.
void migrate_cache_entries_under_prefix(const std::filesystem::path& root, std::string_view old_folder,
                                        std::string_view new_folder);

}  // namespace text_cache

namespace json {

template <>
struct EnumNames<text_cache::ExtractionStatus> {
  static constexpr std::string_view name = "ExtractionStatus";
  static constexpr std::array values = {
      std::pair{text_cache::ExtractionStatus::Extracted, std::string_view("extracted")},
      std::pair{text_cache::ExtractionStatus::Hit, std::string_view("hit")},
      std::pair{text_cache::ExtractionStatus::Failed, std::string_view("failed")}};
};

}  // namespace json
