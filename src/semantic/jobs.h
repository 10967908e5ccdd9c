#pragma once

// The semantic indexing jobs: the full rebuild, the incremental update and
// the fast load, with their status bookkeeping and the hot queue.
//
// The start routines mark the status on the caller's thread and queue the
// job on the one semantic worker, so jobs never overlap. A job works on its
// own copies and publishes immutable snapshots of the index, the vectors
// and the texts: under the three map locks (vectors, texts, index, in this
// order) it checks that the project is still the one it started for and
// swaps the pointers; a reader keeps the snapshot it took. Every write into
// the shared status checks the generation the same way, so a job of a
// project that was closed or switched away from changes nothing of the
// next one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "semantic/discovery.h"
#include "state/app_state.h"

namespace semantic {

class IndexWriter;
class Worker;

//! Shared handles to the semantic members of the state, which the jobs keep.
struct SharedSemantic {
  state::SharedGuarded<state::SemanticIndexSnapshot> index;
  state::SharedGuarded<state::Embeddings> embeddings;
  state::SharedGuarded<state::ChunkTexts> texts;
  state::SharedGuarded<types::SemanticIndexingStatus> status;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  state::SharedGuarded<std::vector<std::string>> hot_queue;
  std::shared_ptr<IndexWriter> writer;
  std::shared_ptr<Worker> worker;

  static SharedSemantic of(state::AppState& state);
};

//! Where a job's progress goes; each may be empty.
struct JobEvents {
  std::function<void(const std::vector<std::string>&)> scan_paths;
  std::function<void(const std::string&)> file_started;
  std::function<void(const std::string&)> file_indexed;
};

//! How often a full rebuild saves the vector and text stores while it runs:
//! every 30 seconds unless set (tests shorten it). Rebuilds started
//! afterwards use it.
void set_store_interval(std::chrono::milliseconds interval);

//! Marks a full rebuild (Indexing, rebuild running, 0 of 0, one more job)
//! and queues it.
void start_rebuild(const std::filesystem::path& root, const std::filesystem::path& model_dir,
                   const SharedSemantic& shared, JobEvents events);

//! Marks an incremental update of `paths` (Indexing, one more job; the
//! progress starts at 0 of their number, or their number is added when
//! another job is counted) and queues it.
void start_incremental_update(const std::filesystem::path& root, const std::filesystem::path& model_dir,
                              std::vector<std::string> paths, const SharedSemantic& shared, JobEvents events);

//! Marks a fast load (Indexing, 0 of 0, one more job) and queues it: the
//! vectors and texts of the loaded index are read into memory, nothing is
//! embedded.
void start_fast_load(const std::filesystem::path& root, const SharedSemantic& shared);

//! While a full rebuild runs or waits, puts `paths` on the hot queue and
//! raises `progress_total` by their number, and returns true; otherwise
//! changes nothing and returns false. One step under the hot queue's lock,
//! which the rebuild's end also holds to clear its flag and take what is
//! left, so no path falls between the two.
bool enqueue_for_rebuild(const SharedSemantic& shared, const std::vector<std::string>& paths);

//! Drains the hot queue into a running rebuild's work list: paths not yet
//! known are appended (with their content); paths gone, refused, where the
//! project walk does not go, without indexable content, or handled already
//! and unchanged since, are returned, to be reported as finished; paths
//! handled already and changed since are kept in `deferred` for an update
//! once the rebuild ends; paths still waiting in the list are dropped (the
//! rebuild reads a file as it is at its turn).
struct WorkList {
  std::vector<IndexableFile> files;
  std::unordered_set<std::string> paths;
  std::vector<std::string> deferred;
};
//! The paths a rebuild has handled, with the stamp of the file as it was
//! handled (none for one that was gone).
using HandledFiles = std::unordered_map<std::string, std::optional<FileStamp>>;
std::vector<std::string> drain_hot_queue(const std::filesystem::path& root, const SharedSemantic& shared,
                                         std::uint64_t generation, WorkList& work, const HandledFiles& done);

}  // namespace semantic
