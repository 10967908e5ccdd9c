#include "commands/proposals.h"

#include "app_handle.h"
#include "commands/accept_changes.h"
#include "commands/proposal_order.h"
#include "file_locking.h"
#include "project/files.h"
#include "project/path_safety.h"
#include "state/app_state.h"
#include "util/diagnostics.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace commands {

namespace {

namespace fs = std::filesystem;
using state::ProposalStatus;

util::Result<std::vector<state::Proposal>> listed(state::AppState& state, AppHandle& app, bool pending_only) {
  auto reloaded = state.reload_proposals();
  // A file set aside (now or by any change of it since) is said once.
  if (state.proposals_set_aside->exchange(false)) app.emit(PROPOSALS_SET_ASIDE_EVENT, "null");
  TRY_STATUS(reloaded);
  std::vector<state::Proposal> list;
  {
    auto table = state.proposals.lock();
    list.reserve(table->proposals.size());
    for (const auto& [key, proposal] : table->proposals) {
      if (!pending_only || proposal.status == ProposalStatus::Pending) list.push_back(proposal);
    }
  }
  std::stable_sort(list.begin(), list.end(), state::listed_before);
  return list;
}

}  // namespace

std::optional<state::Proposal> get_proposal(state::AppState& state, const std::string& id) {
  (void)state.load_proposals();
  auto table = state.proposals.lock();
  auto found = table->proposals.find(id);
  if (found == table->proposals.end()) return std::nullopt;
  return found->second;
}

util::Result<std::vector<state::Proposal>> get_all_proposals(state::AppState& state, std::shared_ptr<AppHandle> app) {
  return listed(state, *app, false);
}

util::Result<std::vector<state::Proposal>> get_pending_proposals(state::AppState& state,
                                                                 std::shared_ptr<AppHandle> app) {
  return listed(state, *app, true);
}

util::Result<StaleCheckResult> check_proposal_stale(state::AppState& state, const std::string& id) {
  auto proposal = get_proposal(state, id);
  if (!proposal) return util::fail("Proposal not found");
  auto root = state.current_root();
  if (!root) return util::fail("No root path set");
  StaleCheckResult result;
  // A project folder that cannot be opened has nothing to read: every
  // change that carries its earlier text is out of date.
  auto root_fd = project::open_root(*root);
  const proposal_order::Reader missing = [](const std::string&, std::size_t) { return project::BoundedText{}; };
  const proposal_order::Reader read = root_fd ? proposal_order::reader_beneath(root_fd->get()) : missing;
  // Something stands at a path when it is anything but missing: a link or a
  // folder there is not read, but not nothing either.
  const auto steps = proposal_order::walk(proposal->changes, read, [&](const std::string& path) {
    return read(path, 0).kind != project::BoundedText::Kind::Missing;
  });
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].verdict == proposal_order::Verdict::Stale) result.stale_files.push_back(proposal->changes[i].file_path);
  }
  result.is_stale = !result.stale_files.empty();
  return result;
}

util::Status reject_proposal(state::AppState& state, const std::string& id, const std::optional<std::string>& reason) {
  auto file = TRY(state.proposals_file());
  if (!file) return util::fail("No project open");
  // An accept holds the id's claim from before it reads the proposal as
  // pending until its decision is written, so the reject takes it too while
  // it writes: a reject during an accept would be overwritten by it. An id
  // the staging area cannot name is never accepted. An accept begun
  // elsewhere is told by reading alone, as the accept tells it (its owner
  // file may not be this user's to open), and refused below; one of this
  // program's own that could not be finished or undone yet would turn the
  // rejection into an accept when it is finished.
  const auto root = state.current_root();
  std::optional<accept::Claim> claim;
  if (root && accept::is_plain_name(id) && !accept::interrupted_elsewhere(*root, id)) {
    auto claimed = accept::Claim::take(*root, id, project::Create::yes);
    if (!claimed) return util::fail("Failed to create staging directory: " + claimed.error());
    if (!*claimed) return util::fail(std::string(accept::BUSY_TEXT));
    if ((*claimed)->elsewhere) return util::fail(std::string(accept::ELSEWHERE_TEXT));
    if ((*claimed)->journal) return util::fail(std::string(accept::KEPT_TEXT));
    claim = std::move(*claimed);
  }
  // The lock is held from the reread to the write, so whatever the other
  // program wrote before it is kept; there is no unlocked fallback.
  auto reject = [&](state::ProposalsState& table) -> util::Result<bool> {
    auto found = table.proposals.find(id);
    if (found == table.proposals.end()) return util::fail("Proposal not found");
    if (found->second.status != ProposalStatus::Pending) return util::fail("Proposal is not pending");
    // What an accept begun elsewhere changed is undone or finished there, or
    // set aside here first: a rejection now would leave it half done. Under
    // the claim, the claim told it (the owner it holds would read as live).
    if (root && !claim && accept::interrupted_elsewhere(*root, id)) {
      return util::fail(std::string(accept::ELSEWHERE_TEXT));
    }
    found->second.status = ProposalStatus::Rejected;
    found->second.rejection_reason = reason;
    return true;
  };
  TRY_STATUS(file_locking::modify_under_lock(file->at, state.proposals_modification(file->at, reject)));
  claim.reset();
  return prune_proposals_if_enabled(state);
}

util::Status prune_proposals_if_enabled(state::AppState& state) {
  state.load_preferences_leniently();
  auto settings = state.preferences.lock()->proposal_pruning;
  if (!settings.enabled) return {};
  if (auto pruned = state.prune_proposals(settings); !pruned) {
    util::print_diagnostic("Warning: Proposal pruning failed: " + pruned.error());
  }
  return {};
}

util::Result<state::ProposalPruneResult> prune_proposals_manual(state::AppState& state) {
  state.load_preferences_leniently();
  auto settings = state.preferences.lock()->proposal_pruning;
  settings.enabled = true;
  return state.prune_proposals(settings);
}

}  // namespace commands
