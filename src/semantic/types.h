#pragma once

// Records of the semantic index and its progress.

#include <cstdint>
#include <optional>
#include <string>

namespace semantic::types {

//! The semantic index of the open project. Only the header fields are
//! declared so far; the per-file entries join with the index file's format.
struct SemanticIndex {
  std::uint32_t version = 1;
  std::string model_id = "all-MiniLM-L6-v2";
  std::uint64_t embedding_dim = 384;
  std::string updated_at;
  std::uint64_t total_chunks = 0;
  std::string status = "idle";

  friend bool operator==(const SemanticIndex&, const SemanticIndex&) = default;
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
  SemanticStatus status = SemanticStatus::NotAvailable;

  friend bool operator==(const SemanticIndexingStatus&, const SemanticIndexingStatus&) = default;
};

}  // namespace semantic::types
