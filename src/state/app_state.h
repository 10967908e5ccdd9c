#pragma once

// The one state object of the core. It lives as long as the application;
// each command borrows it for its call. Every part sits behind its own
// mutex, and the parts that background threads update (graph rebuild,
// semantic indexing, heartbeat) are shared handles that those threads keep.
// An operation holds at most one part's mutex at a time, so no lock order
// exists to get wrong.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file_locking.h"
#include "graph/types.h"
#include "project/data_folder.h"
#include "project/owner_folder.h"
#include "semantic/store.h"
#include "semantic/types.h"
#include "state/assistant_status.h"
#include "state/checkpoints.h"
#include "state/config.h"
#include "state/preferences.h"
#include "state/proposals.h"
#include "util/result.h"

namespace graph {
class IndexUpkeep;
}
namespace semantic {
class Worker;
class IndexWriter;
}

namespace state {

//! A value behind its own mutex.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : m_value(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  //! Exclusive access for as long as the handle lives.
  class Locked {
   public:
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

   private:
    friend class Guarded;
    Locked(std::mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}
    Locked(std::unique_lock<std::mutex> held, T& value) : m_lock(std::move(held)), m_value(&value) {}
    std::unique_lock<std::mutex> m_lock;
    T* m_value;
  };

  Locked lock() { return Locked(m_mutex, m_value); }

  //! Exclusive access if no one else holds it right now.
  std::optional<Locked> try_lock() {
    std::unique_lock<std::mutex> attempt(m_mutex, std::try_to_lock);
    if (!attempt.owns_lock()) return std::nullopt;
    return Locked(std::move(attempt), m_value);
  }

  //! A copy, taken under the mutex.
  T get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }

  //! Puts `value` in place under the mutex; returns the value it replaced.
  T exchange(T value) {
    std::lock_guard lock(m_mutex);
    std::swap(m_value, value);
    return value;
  }

  void set(T value) { (void)exchange(std::move(value)); }

 private:
  mutable std::mutex m_mutex;
  T m_value{};
};

//! A part that background threads update: they hold a copy of the handle.
template <typename T>
using SharedGuarded = std::shared_ptr<Guarded<T>>;

//! The semantic index as published whole by the semantic jobs and the
//! rebuild command; null when none is loaded. Readers keep the snapshot
//! they took; a change publishes a new one.
using SemanticIndexSnapshot = std::shared_ptr<const semantic::types::SemanticIndex>;
//! Chunk id → embedding vector, as published whole by the semantic jobs;
//! null when nothing is loaded. Readers keep the snapshot they took.
using Embeddings = std::shared_ptr<const semantic::EmbeddingStore>;
//! Chunk id → chunk text, published the same way.
using ChunkTexts = std::shared_ptr<const semantic::ChunkTextStore>;

class AppState {
 public:
  //! Every part at its initial value. Reads no file and starts no thread:
  //! the preferences and the project enter only when a command loads them.
  AppState();
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Guarded<Config> config;
  Guarded<ProposalsState> proposals;
  Guarded<Preferences> preferences;
  SharedGuarded<graph::types::GraphIndex> graph_index;
  //! Grows by one each time a project is opened; a graph rebuild that saw
  //! another value at its start discards its result.
  std::shared_ptr<std::atomic<std::uint64_t>> graph_generation;
  //! The graph index file's background writer and the graph updates that
  //! wait for the graph lock.
  std::shared_ptr<graph::IndexUpkeep> graph_upkeep;
  std::shared_ptr<std::atomic<bool>> heartbeat_running;
  //! Whether the open project is also an Obsidian vault.
  Guarded<bool> is_obsidian_vault;
  // The semantic members. Code that holds more than one of the three maps
  // takes them in the order embeddings, chunk_texts, semantic_index; the
  // hot queue may be held while the status is taken; no other nesting.
  SharedGuarded<SemanticIndexSnapshot> semantic_index;
  SharedGuarded<Embeddings> embeddings;
  SharedGuarded<ChunkTexts> chunk_texts;
  SharedGuarded<semantic::types::SemanticIndexingStatus> indexing_status;
  //! Grows by one when a project is opened or closed; semantic jobs that
  //! saw another value at their start publish nothing more.
  std::shared_ptr<std::atomic<std::uint64_t>> semantic_generation;
  //! Paths changed while a full rebuild runs or waits to run.
  SharedGuarded<std::vector<std::string>> hot_queue;
  //! Writes index.json in the background, at most once a second.
  std::shared_ptr<semantic::IndexWriter> semantic_index_writer;
  //! Runs the semantic jobs one at a time, in the order they were started.
  std::shared_ptr<semantic::Worker> semantic_worker;
  //! Home data files whose stale locks start-up removed, until taken.
  Guarded<std::vector<std::string>> startup_stale_locks;
  //! Paths the user picked in a save dialog during this run: the only
  //! files outside the open project that a binary write may replace. The
  //! desktop shell records each path its save dialog returns.
  Guarded<std::set<std::string>> save_dialog_picks;
  //! Set when a proposals file that did not parse was set aside, until the
  //! page is told (the proposal lists hand it on once).
  std::shared_ptr<std::atomic<bool>> proposals_set_aside = std::make_shared<std::atomic<bool>>(false);
  //! This process's folder of kept unsaved texts in the open project
  //! (versions/unsaved_texts.h), made by the first keep or claim and let go
  //! when a project is opened or closed: what is still in it then goes into
  //! the history at the next opening. A keep under way holds its own handle,
  //! so the folder stays owned until its text has landed.
  Guarded<std::shared_ptr<project::OwnerFolder>> kept_texts_owner;

  //! The open project's root as it was set, or none.
  std::optional<std::string> current_root() const;

  //! Forgets the open project's semantic state: a new semantic generation
  //! first (jobs of the old one stop publishing), then no index, no
  //! vectors or texts, an empty hot queue and the initial status. The
  //! pending index.json write goes out before.
  void reset_semantic_state();

  // ---- the configuration file and the open project ----

  //! ~/.tuvek/config.json, or none without a home folder. Creates nothing.
  static std::optional<std::filesystem::path> config_path();
  //! Rereads the configuration file into `config`. A missing file or home
  //! folder changes nothing. Errors: "Failed to read config: {}",
  //! "Failed to parse config: {}" (the state stays unchanged).
  util::Status load_config();
  //! Writes `config` to the configuration file, holding the config mutex
  //! through the write, which waits while another program holds the file's
  //! lock directory.
  util::Status save_config();
  //! Opens the project at `path` (an existing folder, as given): stores the
  //! root and whether it is an Obsidian vault, sweeps the project's stale
  //! locks, saves the configuration, loads the project's proposals and graph
  //! index, counts a new graph generation and resets the semantic state
  //! (reset_semantic_state). Returns the names of the files
  //! whose stale locks were removed. When the save fails the previous root
  //! and vault flag are put back, so the state never mixes two projects.
  util::Result<std::vector<std::string>> set_root_path(const std::string& path);
  //! Removes lock directories older than the stale age beside the home data
  //! files; their names, in file order. Creates nothing.
  static std::vector<std::string> clean_stale_config_locks();
  //! The same over the open project's shared files; empty with no project.
  std::vector<std::string> clean_stale_project_locks();

  // ---- the preferences file ----

  //! ~/.tuvek/preferences.json, or none without a home folder.
  static std::optional<std::filesystem::path> preferences_path();
  //! Replaces the live preferences, whole, with the file's content. A
  //! missing file or home folder changes nothing. Errors: "Failed to read
  //! preferences: {}", "Failed to parse preferences: {}" (the live record and
  //! the file stay unchanged).
  util::Status load_preferences();
  //! load_preferences for a command that only takes settings from the
  //! record: a file that cannot be read or parsed leaves the live record as
  //! it is (the defaults, unless an earlier read succeeded), with a warning
  //! on standard error, instead of failing the command.
  void load_preferences_leniently();
  //! Writes the live preferences, all keys, holding the preferences mutex
  //! through the write. A file in the way that does not load as preferences
  //! is first copied to "preferences.json.corrupt.<seconds>"; when no copy
  //! can be made it stays as it is and the save fails ("Preferences not
  //! saved: {}").
  util::Status save_preferences();

  // ---- proposals ----
  //
  // The MCP server program writes the proposals file at any moment, so the
  // table is reread before every use, and every change of the file rereads
  // it, changes it and writes it back while holding the file's lock.

  //! The open project's proposals file beside its root, the root open;
  //! none without a project. Error: "Root path does not exist: {}".
  util::Result<std::optional<project::DataFile>> proposals_file() const;
  //! Replaces the proposals table with the open project's proposals file:
  //! empty without a project or file (the file is never created), empty after
  //! a warning when the file cannot be read (it stays) or does not parse (it
  //! is set aside as "<file>.corrupt.<seconds>"). Never fails.
  util::Status load_proposals();
  //! load_proposals that says when the file is there but cannot be read
  //! (the table is then empty): "Failed to read proposals: {}".
  util::Status reload_proposals();
  //! Writes the table through write_with_recovery, critical, holding the
  //! table's mutex throughout. No project: nothing written, success.
  util::Status save_proposals();
  //! Writes the table with a plain atomic write, for a caller that holds the
  //! file's lock. No project: nothing written, success.
  util::Status save_proposals_direct();

  //! A change of the table: its error ends the operation; true when the
  //! table must be written back.
  using ProposalsChange = std::function<util::Result<bool>(ProposalsState&)>;
  //! One turn of a read-modify-write of the proposals file `file`, for
  //! the helpers of file_locking, to be run while the file's lock is held:
  //! rereads the file into the table, runs `change` under the table's mutex
  //! and gives the table's bytes to write when it says so. A file that is
  //! there but could not be read is left alone.
  file_locking::Modify proposals_modification(file_locking::FileAt file, ProposalsChange change);

  //! Removes decided proposals older than the age limit, or every decided
  //! one while the file is over its size limit; pending ones always stay.
  //! Nothing happens when the settings are off.
  util::Result<ProposalPruneResult> prune_proposals(const ProposalPruningSettings& settings);
  //! The proposals file's size in bytes; 0 without a project or file.
  //! Error: "Failed to get proposals file size: {}".
  util::Result<std::uint64_t> get_proposals_size() const;
  //! Counts, size and the first and last instants of the proposals file.
  util::Result<ProposalStats> get_proposal_stats();

  // ---- the assistant's status files ----

  //! ~/.tuvek/mcp_status.json, or none without a home folder.
  static std::optional<std::filesystem::path> mcp_status_path();
  //! The MCP server program's status when fresh. That file alone decides
  //! when it exists; otherwise the legacy file in the project root is read
  //! (under the config mutex) and deleted once it parsed. A file that cannot
  //! be read or parsed counts as no status.
  std::optional<McpStatus> load_mcp_status();
  //! The verdict on load_mcp_status's result.
  McpCompatibility check_mcp_compatibility();
  //! Deletes ~/.tuvek/mcp_status.json; every failure is ignored.
  util::Status clear_mcp_status();
  //! ~/.tuvek/desktop_status.json, or none without a home folder.
  static std::optional<std::filesystem::path> desktop_status_path();
  //! Replaces desktop_status.json with this program's version, the open
  //! project, the time and the vault flag. Errors: those of
  //! ensure_home_tuvek_dir, "Failed to write desktop status: {}".
  util::Status write_desktop_status();
  //! Deletes desktop_status.json; none there is success. Error: "Failed to
  //! clear desktop status: {}".
  util::Status clear_desktop_status();

  // ---- checkpoints and the restore log ----
  //
  // Each call reads the open project's root once and works on that folder;
  // without a project the readers answer empty and the rest fail with "No
  // root path configured". Texts in the errors: "{}" is the system's or the
  // JSON reader's reason.

  //! The checkpoints folder beneath the project root; with Create::yes made
  //! with the data folder when missing, otherwise standing for nothing when
  //! it is not there. Errors: "No root path configured", those of
  //! project::DataFolder::open, "Failed to create checkpoints directory: {}".
  util::Result<project::DataFolder> checkpoints_folder(project::Create create) const;
  //! The index; empty without a project or index file, and after a corrupt
  //! one was set aside as "index.json.corrupt.<seconds>". Error: "Failed to
  //! read checkpoint index: {}".
  util::Result<CheckpointIndex> load_checkpoint_index();
  //! Changes the index under its lock directory (another program on the
  //! project loses no checkpoint): reread, `change` (true to write),
  //! written back. Errors: those of checkpoints_folder and of the lock,
  //! "Failed to read checkpoint index: {}", "Failed to write checkpoint
  //! index: {}", and `change`'s own.
  util::Status update_checkpoint_index(const std::function<util::Result<bool>(CheckpointIndex&)>& change);
  //! Replaces the index. Errors: those of checkpoints_folder, "Failed to
  //! write checkpoint index: {}".
  util::Status save_checkpoint_index(const CheckpointIndex& index);
  //! One checkpoint; none when its file is missing or `id` names no file.
  //! Errors: "No root path configured", "Failed to read checkpoint: {}",
  //! "Failed to parse checkpoint: {}".
  util::Result<std::optional<CheckpointData>> get_checkpoint(std::string_view id);
  //! The index's baseline id. Errors: those of load_checkpoint_index.
  util::Result<std::optional<std::string>> get_baseline_checkpoint_id();
  //! The baseline checkpoint; none when the index names none or its file is
  //! gone. Errors: those of load_checkpoint_index and get_checkpoint.
  util::Result<std::optional<CheckpointData>> get_baseline_checkpoint();

  //! Takes the text of every Markdown file of the project (strict UTF-8,
  //! CR LF made LF; unreadable files left out) as a new checkpoint, puts it
  //! first in the index as the baseline, then prunes with the live
  //! preferences' checkpoint_pruning when enabled (a pruning error only goes
  //! to standard error). Errors: those of checkpoints_folder, "No root
  //! path set", "Failed to write checkpoint: {}", those of the index.
  util::Result<Checkpoint> create_checkpoint(CheckpointTrigger trigger, std::optional<std::string> description);
  //! Removes unprotected checkpoints older than the age limit, oldest first,
  //! and more of them while the folder is over its size limit; the newest
  //! `min_checkpoints` and the baseline always stay. Nothing happens when
  //! the settings are off. Errors: those of the index and of
  //! get_checkpoints_total_size, "Failed to delete checkpoint {}: {}".
  util::Result<PruneResult> prune_checkpoints(const CheckpointPruningSettings& settings);
  //! The bytes of the checkpoints folder's ".json" entries (index and
  //! checkpoint files alike), not descending; 0 when it cannot be listed.
  //! Error: "No root path configured".
  util::Result<std::uint64_t> get_checkpoints_total_size();
  //! Errors: those of load_checkpoint_index and get_checkpoints_total_size.
  util::Result<CheckpointStats> get_checkpoint_stats();
  //! The Markdown files on disk against the baseline: each path whose text
  //! differs, is new, or is gone. Files that cannot be read count as
  //! unchanged. Errors: "No root path set", those of get_baseline_checkpoint.
  util::Result<BaselineChanges> get_changes_since_baseline();

  //! The restore log; empty without a project or file, and after a corrupt
  //! one was set aside. Error: "Failed to read restore events: {}".
  util::Result<RestoreEventsStorage> load_restore_events();
  //! Changes the restore log under its lock, as update_checkpoint_index.
  util::Status update_restore_events(const std::function<util::Result<bool>(RestoreEventsStorage&)>& change);
  //! Replaces the restore log. Errors: those of checkpoints_folder,
  //! "Failed to write restore events: {}".
  util::Status save_restore_events(const RestoreEventsStorage& storage);
  //! Puts a new event first in the restore log: that `files_restored` (as
  //! given) were restored from checkpoint `checkpoint_id`. Errors: those of
  //! get_checkpoint, "Checkpoint not found", those of the log.
  util::Result<RestoreEvent> log_restore_event(std::string_view checkpoint_id, std::vector<std::string> files_restored);
};

}  // namespace state
