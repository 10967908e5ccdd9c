/*
 * Builds the command rows for listing, checking, accepting, rejecting and pruning proposals. Rows
 * that act on one proposal take its id as a required string, and the two listing rows take the
 * application handle as well as the state.
 */
#include "run/table.h"

#include "commands/accept_proposal.h"
#include "commands/accept_set_aside.h"
#include "commands/proposals.h"
#include "state/app_state.h"

namespace run {

std::vector<CommandRow> proposal_rows() {
  // An optional argument that is left out is distinct from a given value: for "anyway", absent is
  // not the same as false, and the function behind the row has to handle both. The statistics are
  // a method of the state, hence the lambda.
  return {
      command("get_pending_proposals", Mode::Sync, commands::get_pending_proposals, state_param, app_param),
      command("get_all_proposals", Mode::Sync, commands::get_all_proposals, state_param, app_param),
      command("get_proposal", Mode::Sync, commands::get_proposal, state_param, arg<std::string>("id")),
      command("check_proposal_stale", Mode::Sync, commands::check_proposal_stale, state_param,
              arg<std::string>("id")),
      command("accept_proposal", Mode::Sync, commands::accept_proposal, state_param, arg<std::string>("id")),
      command("set_aside_interrupted_accept", Mode::Sync, commands::set_aside_interrupted_accept, state_param,
              arg<std::string>("id"), optional_arg<bool>("anyway")),
      command("reject_proposal", Mode::Sync, commands::reject_proposal, state_param, arg<std::string>("id"),
              optional_arg<std::string>("reason")),
      command("get_proposal_stats", Mode::Sync, [](state::AppState& state) { return state.get_proposal_stats(); },
              state_param),
      command("prune_proposals_manual", Mode::Sync, commands::prune_proposals_manual, state_param),
  };
}

}  // namespace run
