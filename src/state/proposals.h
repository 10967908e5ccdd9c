#pragma once

// Proposals: edits that the assistant proposed for files of the project,
// kept in the project's proposals file and mirrored in the shared state.

#include <map>
#include <string>

namespace state {

//! One proposed edit. Only its identity is declared so far; the changes,
//! status and source join with the proposals file's format.
struct Proposal {
  std::string id;

  friend bool operator==(const Proposal&, const Proposal&) = default;
};

//! The whole proposals file and the in-memory table: proposals by id.
struct ProposalsState {
  std::map<std::string, Proposal> proposals;

  friend bool operator==(const ProposalsState&, const ProposalsState&) = default;
};

}  // namespace state
