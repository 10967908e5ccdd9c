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

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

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
//! DOCX texts of text_cache::docx, "Root path does not exist: {}", "Failed
//! to create content dir: {}", "Failed to write cached text: {}".
[[nodiscard]] util::Result<CachedText> ensure_text_cache_shared_index(const std::filesystem::path& root,
                                                                      std::string_view path, TextCacheIndex& index);

//! The same for one document: loads the index, and saves it unless the
//! check failed (a failed save is ignored).
[[nodiscard]] util::Result<CachedText> ensure_text_cache(const std::filesystem::path& root, std::string_view path);

}  // namespace text_cache
