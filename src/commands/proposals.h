#pragma once

// The review side of the proposal store: listing, fetching, the stale check,
// rejecting, pruning on demand, and pending proposals following a renamed
// or moved item. Every command reads the proposals file again first: the
// MCP server program adds proposals to it at any moment.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "state/proposals.h"
#include "util/result.h"

class AppHandle;

namespace state {
class AppState;
}

namespace commands {

//! Which changes of a proposal no longer fit the files on disk.
struct StaleCheckResult {
  bool is_stale = false;
  //! The `file_path` of each stale change, in change order (a path named by
  //! two stale changes is listed twice).
  std::vector<std::string> stale_files;

  static constexpr std::string_view json_name = "StaleCheckResult";
  static constexpr auto json_fields() {
    return std::tuple{json::field("is_stale", &StaleCheckResult::is_stale),
                      json::field("stale_files", &StaleCheckResult::stale_files)};
  }
  friend bool operator==(const StaleCheckResult&, const StaleCheckResult&) = default;
};

//! The proposal with that id, or none.
std::optional<state::Proposal> get_proposal(state::AppState& state, const std::string& id);

//! The event the page hears when a proposals file that did not parse was
//! set aside (its copy kept as ".tuvek_proposals.json.corrupt.<seconds>").
inline constexpr std::string_view PROPOSALS_SET_ASIDE_EVENT = "proposals-file-set-aside";

//! Every proposal, oldest first (ties by id). Error: "Failed to read
//! proposals: {}" when the file is there but cannot be read. The event
//! above goes out first when the file was set aside since the last list.
util::Result<std::vector<state::Proposal>> get_all_proposals(state::AppState& state, std::shared_ptr<AppHandle> app);

//! The pending proposals, oldest first (ties by id); as get_all_proposals.
util::Result<std::vector<state::Proposal>> get_pending_proposals(state::AppState& state,
                                                                 std::shared_ptr<AppHandle> app);

//! A change is stale when it carries the text it was based on and the file
//! no longer holds that text (line ends aside) or is gone. A file that
//! cannot be read as UTF-8 does not count. Errors: "Proposal not found",
//! "No root path set".
util::Result<StaleCheckResult> check_proposal_stale(state::AppState& state, const std::string& id);

//! Marks a pending proposal rejected with `reason` (none drops a stored
//! one), holding the proposals file's lock from the reread to the write,
//! and the id's claim in the staging area (accept::Claim, as an accept
//! holds it) around that; then prunes when automatic pruning is on. Errors:
//! "No project open", "This proposal is being accepted by another window"
//! (the claim is held: nothing changes), "Failed to create staging
//! directory: {}", the lock's errors, "Proposal not found", "Proposal is
//! not pending", "This proposal has an interrupted accept from another
//! computer or user", the write's and the preferences' errors.
util::Status reject_proposal(state::AppState& state, const std::string& id, const std::optional<std::string>& reason);

//! After a decision: rereads the preferences (their error is returned) and
//! prunes when `proposal_pruning` is on. A pruning failure is only a warning.
util::Status prune_proposals_if_enabled(state::AppState& state);

//! Prunes with the stored limits, whether or not automatic pruning is on.
util::Result<state::ProposalPruneResult> prune_proposals_manual(state::AppState& state);

}  // namespace commands
