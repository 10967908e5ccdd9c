/*
 * Records store-write outcomes in the shared indexing status, provided the generation captured by
 * of() is still current.
 */
#include "semantic/store_writes.h"

namespace semantic {

StoreWrites StoreWrites::of(state::AppState& state) {
  return {state.indexing_status, state.semantic_generation, state.semantic_generation->load()};
}

void StoreWrites::note(const util::Status& written) const {
  if (written) return;
  auto status = m_status->lock();
  // A write for a project closed since tells the next one nothing.
  if (m_generation->load() != m_project) return;
  status->unsaved = written.error();
  if (status->active_jobs == 0) {
    status->status = types::SemanticStatus::Error;
    status->error = written.error();
  }
}

void StoreWrites::note_whole(const util::Status& written) const {
  // Handed over before locking, because note() takes the status lock itself.
  if (!written) return note(written);
  auto status = m_status->lock();
  // A late success from generation 4 leaves a failure noted under 5 standing.
  if (m_generation->load() == m_project) status->unsaved.reset();
}

}  // namespace semantic
