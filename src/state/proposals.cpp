#include "state/proposals.h"

#include "state/app_state.h"

namespace state {

util::Status AppState::load_proposals() {
  // The proposals file is not read yet: every project starts with an empty
  // table. Nothing writes the file either, so the assistant's proposals on
  // disk stay as they are until reading it replaces this.
  proposals.set(ProposalsState{});
  return {};
}

}  // namespace state
