#pragma once

// Records of the semantic index, its progress and its query results, each
// described once for the JSON layer.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/fields.h"

namespace semantic::types {

//! The value a missing `status` of a stored index takes.
inline std::string default_index_status() { return "idle"; }

//! One chunk of an indexed file.
struct ChunkMetadata {
  //! 8 lower-case hexadecimal digits: the key of the chunk's text and vector.
  std::string id;
  std::optional<std::string> heading;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  //! The chunk text's length in bytes.
  std::uint64_t char_count = 0;

  friend bool operator==(const ChunkMetadata&, const ChunkMetadata&) = default;

  static constexpr std::string_view json_name = "ChunkMetadata";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &ChunkMetadata::id), json::field("heading", &ChunkMetadata::heading),
                      json::field("start_line", &ChunkMetadata::start_line),
                      json::field("end_line", &ChunkMetadata::end_line),
                      json::field("char_count", &ChunkMetadata::char_count)};
  }
};

//! One indexed file.
struct FileSemanticEntry {
  //! SHA-256 of the chunked text with CR LF made LF (64 hexadecimal digits).
  std::string content_hash;
  //! "markdown", "text", "pdf" or "docx".
  std::string file_type;
  //! RFC 3339, UTC.
  std::string indexed_at;
  std::vector<ChunkMetadata> chunks;

  friend bool operator==(const FileSemanticEntry&, const FileSemanticEntry&) = default;

  static constexpr std::string_view json_name = "FileSemanticEntry";
  static constexpr auto json_fields() {
    return std::tuple{json::field("content_hash", &FileSemanticEntry::content_hash),
                      json::field("file_type", &FileSemanticEntry::file_type),
                      json::field("indexed_at", &FileSemanticEntry::indexed_at),
                      json::field("chunks", &FileSemanticEntry::chunks)};
  }
};

//! The semantic index of a project: `index.json`.
struct SemanticIndex {
  std::uint32_t version = 1;
  std::string model_id = "all-MiniLM-L6-v2";
  std::uint64_t embedding_dim = 384;
  //! RFC 3339, UTC, of the last save; empty in a new record.
  std::string updated_at;
  //! The chunks both binary stores are expected to hold.
  std::uint64_t total_chunks = 0;
  //! "indexing" or "idle".
  std::string status = default_index_status();
  //! Project-relative path → entry. A path given twice in a file keeps the
  //! later entry.
  std::map<std::string, FileSemanticEntry> files;

  friend bool operator==(const SemanticIndex&, const SemanticIndex&) = default;

  static constexpr std::string_view json_name = "SemanticIndex";
  static constexpr auto json_fields() {
    return std::tuple{json::field("version", &SemanticIndex::version),
                      json::field("model_id", &SemanticIndex::model_id),
                      json::field("embedding_dim", &SemanticIndex::embedding_dim),
                      json::field("updated_at", &SemanticIndex::updated_at),
                      json::field("total_chunks", &SemanticIndex::total_chunks),
                      json::field("status", &SemanticIndex::status, default_index_status),
                      json::field("files", &SemanticIndex::files)};
  }
};

enum class SemanticStatus { Idle, Indexing, Error, NotAvailable };

//! Progress of semantic indexing, polled by the front end.
struct SemanticIndexingStatus {
  std::optional<std::string> error;
  //! 1-based number of the file the running job has taken up.
  std::uint64_t progress_current = 0;
  std::uint64_t progress_total = 0;
  //! Jobs started and not yet finished; not sent to the front end.
  std::uint64_t active_jobs = 0;
  //! A full rebuild is running; not sent to the front end.
  bool rebuild_running = false;
  //! The reason of a write of the store that failed and that no write of
  //! the whole store has made good since; not sent to the front end.
  std::optional<std::string> unsaved;
  SemanticStatus status = SemanticStatus::NotAvailable;

  friend bool operator==(const SemanticIndexingStatus&, const SemanticIndexingStatus&) = default;

  //! The status reply: status, progress_current, progress_total, error.
  static constexpr std::string_view json_name = "SemanticIndexingStatus";
  static constexpr auto json_fields() {
    return std::tuple{json::field("status", &SemanticIndexingStatus::status),
                      json::field("progress_current", &SemanticIndexingStatus::progress_current),
                      json::field("progress_total", &SemanticIndexingStatus::progress_total),
                      json::field("error", &SemanticIndexingStatus::error)};
  }
};

//! One hit of a semantic query.
struct SemanticSearchResult {
  std::string file_path;
  std::optional<std::string> heading;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::string snippet;
  //! Written with the shortest digits that read back to the same float.
  float score = 0;
  std::string chunk_id;

  friend bool operator==(const SemanticSearchResult&, const SemanticSearchResult&) = default;

  static constexpr std::string_view json_name = "SemanticSearchResult";
  static constexpr auto json_fields() {
    return std::tuple{json::field("file_path", &SemanticSearchResult::file_path),
                      json::field("heading", &SemanticSearchResult::heading),
                      json::field("start_line", &SemanticSearchResult::start_line),
                      json::field("end_line", &SemanticSearchResult::end_line),
                      json::field("snippet", &SemanticSearchResult::snippet),
                      json::field("score", &SemanticSearchResult::score),
                      json::field("chunk_id", &SemanticSearchResult::chunk_id)};
  }
};

//! A file related to another by meaning.
struct RelatedFile {
  std::string file_path;
  float score = 0;
  std::string snippet;

  friend bool operator==(const RelatedFile&, const RelatedFile&) = default;

  static constexpr std::string_view json_name = "RelatedFile";
  static constexpr auto json_fields() {
    return std::tuple{json::field("file_path", &RelatedFile::file_path), json::field("score", &RelatedFile::score),
                      json::field("snippet", &RelatedFile::snippet)};
  }
};

}  // namespace semantic::types

template <>
struct json::EnumNames<semantic::types::SemanticStatus> {
  static constexpr std::string_view name = "SemanticStatus";
  static constexpr std::array<std::pair<semantic::types::SemanticStatus, std::string_view>, 4> values = {{
      {semantic::types::SemanticStatus::Idle, "Idle"},
      {semantic::types::SemanticStatus::Indexing, "Indexing"},
      {semantic::types::SemanticStatus::Error, "Error"},
      {semantic::types::SemanticStatus::NotAvailable, "NotAvailable"},
  }};
};
