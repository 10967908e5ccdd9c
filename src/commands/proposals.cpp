#include "commands/proposals.h"

#include "app_handle.h"
#include "commands/accept_changes.h"
#include "file_locking.h"
#include "state/app_state.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "versions/content_hash.h"

#include <sys/stat.h>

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

// An absolute path or one with a ".." component is not looked up at all,
// and not counted: the accept refuses such a change for what it is, so
// calling it out of date would tell the assistant something untrue.
bool leaves_the_root(std::string_view path) {
  if (path.starts_with('/')) return true;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// What stands at a project path, as the stale check reads it.
struct Standing {
  enum class Kind { Missing, Unreadable, Text };
  Kind kind = Kind::Missing;
  std::string text;
};

Standing standing_at(const fs::path& root, std::string_view relative) {
  fs::path file = root / relative;
  struct stat info{};
  if (!util::passable(file) || ::stat(file.c_str(), &info) != 0) return {};
  auto text = util::read_utf8_file(file);
  if (!text) return {Standing::Kind::Unreadable, {}};
  return {Standing::Kind::Text, std::move(*text)};
}

bool holds(const Standing& now, const std::string& text) {
  return now.kind == Standing::Kind::Text &&
         versions::storage::normalize_line_endings(now.text) == versions::storage::normalize_line_endings(text);
}

// A change that the disk already shows done is not out of date: an accept
// of this very proposal, cut short on another computer and set aside, may
// have applied it. A move leaves at its new path the text it was based on.
bool already_applied(const fs::path& root, const state::FileChange& change, const Standing& now) {
  switch (change.operation) {
    case state::FileOperation::Edit: return change.new_content && holds(now, *change.new_content);
    case state::FileOperation::Delete: return now.kind == Standing::Kind::Missing;
    case state::FileOperation::Move:
      return now.kind == Standing::Kind::Missing && change.new_path && !leaves_the_root(*change.new_path) &&
             holds(standing_at(root, *change.new_path), *change.old_content);
    case state::FileOperation::Create: return false;
  }
  return false;
}

bool is_stale(const fs::path& root, const state::FileChange& change) {
  if (leaves_the_root(change.file_path)) return false;
  const Standing now = standing_at(root, change.file_path);
  if (already_applied(root, change, now)) return false;
  switch (now.kind) {
    case Standing::Kind::Missing: return true;
    case Standing::Kind::Unreadable: return false;  // unreadable or not UTF-8: neither stale nor an error
    case Standing::Kind::Text: return !holds(now, *change.old_content);
  }
  return true;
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
  for (const auto& change : proposal->changes) {
    if (change.old_content && is_stale(*root, change)) result.stale_files.push_back(change.file_path);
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
