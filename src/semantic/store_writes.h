#pragma once

// A write of a project's semantic store (index.json, chunks.bin,
// embeddings.bin) that fails is not forgotten. The store owes it until the
// whole store is written again, and the index's status says so as it says
// any other failure of the index: "Error" with the write's reason. While a
// job runs, the status waits for the job's end to say it, so the page goes
// on following the job. Every update writes the whole store, whether or
// not anything changed, so the next one makes the failure good; and a
// rebuild request takes the full rebuild, which writes it too, rather than
// the fast load, which writes nothing.

#include <atomic>
#include <cstdint>
#include <memory>

#include "semantic/types.h"
#include "state/app_state.h"
#include "util/result.h"

namespace semantic {

//! The writes of the store for the project of one semantic generation.
class StoreWrites {
 public:
  StoreWrites(state::SharedGuarded<types::SemanticIndexingStatus> status,
              std::shared_ptr<std::atomic<std::uint64_t>> generation, std::uint64_t project)
      : m_status(std::move(status)), m_generation(std::move(generation)), m_project(project) {}

  //! The project open now.
  static StoreWrites of(state::AppState& state);

  //! What a write of part of the store gave: a failure is owed, and shown
  //! at once when no job runs.
  void note(const util::Status& written) const;
  //! What a write of the whole store gave: a failure as note(); success
  //! makes good every earlier failure.
  void note_whole(const util::Status& written) const;

 private:
  state::SharedGuarded<types::SemanticIndexingStatus> m_status;
  std::shared_ptr<std::atomic<std::uint64_t>> m_generation;
  std::uint64_t m_project;
};

}  // namespace semantic
