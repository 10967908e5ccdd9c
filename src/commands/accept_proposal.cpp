#include "commands/accept_proposal.h"

#include "commands/accept_changes.h"
#include "commands/proposals.h"
#include "file_locking.h"
#include "state/app_state.h"
#include "state/reads.h"
#include "text_cache.h"
#include "util/diagnostics.h"
#include "util/parallel.h"
#include "util/path_parts.h"
#include "util/time.h"
#include "versions/activity.h"
#include "versions/file_versions.h"
#include "versions/named_versions.h"
#include "versions/pruning.h"

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace commands {

namespace {

namespace fs = std::filesystem;
using accept::Backup;
using accept::Plan;
using accept::Staging;
using state::FileChange;
using state::FileOperation;
using versions::types::VersionSource;

// ---- checks of the proposal ----

bool plain_component(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

enum class PathRole { Source, Destination };

util::Status validate_path(std::string_view path, PathRole role) {
  bool source = role == PathRole::Source;
  std::string quoted(path);
  if (path.starts_with('/')) {
    return util::fail((source ? "Absolute path not allowed in proposal: " : "Absolute path not allowed in move destination: ") +
                      quoted);
  }
  int depth = 0;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) {
        return util::fail((source ? "Path escapes project root: " : "Move destination escapes project root: ") + quoted);
      }
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  if (path.find('\0') != std::string_view::npos || path.find("..") != std::string_view::npos) {
    return util::fail((source ? "Invalid path characters in proposal: " : "Invalid path characters in move destination: ") +
                      quoted);
  }
  // Judged by the first name rather than the text, so "./.tuvek_reads.json"
  // is refused as ".tuvek_reads.json" is.
  auto parts = util::path_parts(path);
  if (!parts.empty() && parts.front().starts_with(".tuvek")) {
    return util::fail(source ? "Cannot modify Tuvek system files via proposals" : "Cannot move files to Tuvek system paths");
  }
  if (source && parts.empty()) return util::fail("Proposal path names the project folder: " + quoted);
  return {};
}

// ---- after the application ----

VersionSource version_source_of(const state::ProposalSource& source) {
  switch (source.type) {
    case state::ProposalSourceType::Ai: return VersionSource::ai(source.identifier, "Claude");
    case state::ProposalSourceType::User: return VersionSource::human(source.identifier, "User");
    case state::ProposalSourceType::Collaborator: return VersionSource::ai(source.identifier, "Collaborator");
  }
  return VersionSource::ai(source.identifier, "Claude");
}

void follow_up_change(const FileChange& change, const fs::path& root, const std::optional<std::string>& before,
                      const std::string& proposal_id, const VersionSource& source, bool snapshot,
                      const AcceptFollowUps& f, std::vector<state::ReadsChange>& reads) {
  switch (change.operation) {
    case FileOperation::Create:
    case FileOperation::Edit:
      if (!change.new_content) return;
      if (snapshot && change.operation == FileOperation::Create) {
        (void)f.create_version(root, change.file_path, *change.new_content, source, change.description, proposal_id);
      } else if (snapshot && before) {
        auto version = f.create_proposal_version(root, change.file_path, *before, *change.new_content, source,
                                                 change.description, proposal_id);
        if (version) f.log_version_created(root, change.file_path, *version, source, change.description);
      }
      reads.push_back({change.file_path, *change.new_content});
      return;
    case FileOperation::Delete:
      if (snapshot && before) {
        (void)f.create_proposal_version(root, change.file_path, *before, "", source, change.description, proposal_id);
      }
      reads.push_back({change.file_path, std::nullopt});
      f.invalidate_cache_entry(root, change.file_path);
      return;
    case FileOperation::Move:
      if (!change.new_path) return;
      if (snapshot && before) {
        (void)f.create_proposal_version(root, change.file_path, *before, "", source, "Moved to " + *change.new_path,
                                        proposal_id);
        (void)f.create_version(root, *change.new_path, *before, source, "Moved from " + change.file_path, proposal_id);
      }
      reads.push_back({change.file_path, std::nullopt});
      if (before) reads.push_back({*change.new_path, *before});
      f.migrate_file_version_history(root, change.file_path, *change.new_path);
      f.migrate_named_versions_for_file(root, change.file_path, *change.new_path);
      f.migrate_activity_for_file(root, change.file_path, *change.new_path);
      return;
  }
}

// Marks the proposal accepted in the file, holding the file's lock from the
// reread to the write. When the lock cannot be had, each retried write
// takes it in turn, so what the other program wrote meanwhile stays.
util::Status record_acceptance(state::AppState& state, const std::string& id) {
  auto file = TRY(state.proposals_file());
  if (!file) return util::fail("No project open");
  auto accept = [&](state::ProposalsState& table) -> util::Result<bool> {
    if (auto found = table.proposals.find(id); found != table.proposals.end()) {
      found->second.status = state::ProposalStatus::Accepted;
    }
    return true;
  };
  auto turn = state.proposals_modification(file->at, accept);
  auto lock = file_locking::acquire_file_lock(file->at);
  if (lock) return file_locking::modify_holding_lock(*lock, file->at, turn);
  util::print_diagnostic("Warning: could not acquire proposals lock (" + lock.error() +
                         "), falling back to write_with_recovery");
  return file_locking::modify_with_recovery(file->at, turn, true);
}

// What follows the application of a proposal, whose changes are on the
// disk: the follow-ups of each change in change order (the read records in
// one write at the end of them), the decision, the activity entry, then the
// staging folder and its journal go, and last the pruning. The backups stay
// until the "before" versions are made from them.
util::Status finish_accept(state::AppState& state, const fs::path& root, const state::Proposal& proposal,
                           const Plan& plan, Staging& staging, const AcceptFollowUps& follow_ups) {
  state.load_preferences_leniently();
  const bool snapshot = state.preferences.lock()->auto_versioning.snapshot_on_proposal;
  const VersionSource source = version_source_of(proposal.source);
  std::vector<state::ReadsChange> reads;
  for (const auto& change : proposal.changes) {
    std::optional<std::string> before;
    if (auto found = plan.backup_of.find(change.file_path); found != plan.backup_of.end()) {
      before = plan.backups[found->second].content;
    }
    follow_up_change(change, root, before, proposal.id, source, snapshot, follow_ups, reads);
  }
  // The histories and the read records are written side by side: each
  // waits on the disk, neither needs the other.
  util::in_parallel(2, 2, [&](std::size_t task) {
    if (task == 0 && follow_ups.flush) follow_ups.flush(root);
    if (task == 1) (void)state::apply_reads_changes(root, reads);
  });

  // The "before" versions are on the disk: the backups may go, beside the
  // decision; the journal goes last, once the decision is recorded.
  std::thread cleanup([&] { staging.remove_folder(); });
  auto decided = record_acceptance(state, proposal.id);
  if (decided) follow_ups.log_proposal_accepted(root, proposal.id, proposal.description, source);
  cleanup.join();
  TRY_STATUS(decided);
  staging.remove();
  TRY_STATUS(prune_proposals_if_enabled(state));
  state.load_preferences_leniently();
  auto version_pruning = state.preferences.lock()->version_pruning;
  if (version_pruning.enabled) follow_ups.auto_prune_if_enabled(root, version_pruning);
  return {};
}

// The plan an accept cut short left in its journal: the backups, with the
// texts their copies hold, and which change each stands for.
Plan plan_of(const accept::Journal& journal, Staging& staging) {
  Plan plan;
  plan.backups = journal.backups;
  accept::read_backup_contents(staging, plan.backups);
  for (std::size_t i = 0; i < plan.backups.size(); ++i) {
    if (plan.backups[i].change) plan.backup_of[*plan.backups[i].change] = i;
  }
  return plan;
}

// Finishes or undoes one accept that a crash cut short, as far as its
// journal says it got.
RecoveredAccept recover(state::AppState& state, const fs::path& root, const accept::Journal& journal,
                        const AcceptFollowUps& follow_ups) {
  auto staging = Staging::open(root, journal.proposal_id);
  if (!staging) return RecoveredAccept::None;
  if (journal.phase == accept::PHASE_APPLIED) {
    (void)state.load_proposals();
    std::optional<state::Proposal> proposal;
    {
      auto table = state.proposals.lock();
      if (auto found = table->proposals.find(journal.proposal_id); found != table->proposals.end()) {
        proposal = found->second;
      }
    }
    if (proposal && proposal->status == state::ProposalStatus::Pending) {
      Plan plan = plan_of(journal, *staging);
      if (auto finished = finish_accept(state, root, *proposal, plan, *staging, follow_ups); !finished) {
        util::print_diagnostic("Warning: An interrupted accept of " + journal.proposal_id +
                               " could not record its decision: " + finished.error());
      }
    }
    staging->remove();
    return RecoveredAccept::Completed;
  }
  if (journal.phase == accept::PHASE_APPLYING) accept::rollback_from_backups(root, *staging, journal.backups);
  staging->remove();
  return RecoveredAccept::RolledBack;
}

// A batch of the version store's and the activity feed's writes of one
// accept: each file's new versions go to its history in one write (the
// files in parallel), the activity events in one write with the decision's.
// Version ids are drawn at once, so the follow-ups can name them before
// anything is written.
class FollowUpBatch {
 public:
  std::string add_version(const fs::path& path, versions::file_versions::NewVersion version) {
    std::lock_guard lock(m_mutex);
    version.version_id = versions::file_versions::generate_version_id();
    std::string id = version.version_id;
    m_versions[path.generic_string()].push_back(std::move(version));
    return id;
  }

  void add_event(versions::types::ActivityEvent event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
  }

  //! Writes the pending versions, each file's in one write.
  void flush_versions(const fs::path& root) {
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, std::vector<versions::file_versions::NewVersion>>> files(
        std::make_move_iterator(m_versions.begin()), std::make_move_iterator(m_versions.end()));
    m_versions.clear();
    std::vector<std::vector<std::pair<std::string, std::string>>> renamed(files.size());
    constexpr std::size_t kWorkers = 8;
    util::in_parallel(files.size(), kWorkers, [&](std::size_t i) {
      std::vector<std::string> drawn;
      for (const auto& version : files[i].second) drawn.push_back(version.version_id);
      auto ids = versions::file_versions::add_versions(root, files[i].first, files[i].second);
      // A lock left by a writer that died (an accept killed part way, whose
      // follow-ups this may be finishing) counts as stale only after a
      // while: a second wait outlasts it.
      if (!ids && ids.error().starts_with("Timed out waiting for lock")) {
        ids = versions::file_versions::add_versions(root, files[i].first, files[i].second);
      }
      if (!ids) {
        util::print_diagnostic("Warning: Failed to record the versions of " + files[i].first + ": " + ids.error());
        return;
      }
      // A version the history held already, or an id it held, goes by the
      // id it has there.
      for (std::size_t v = 0; v < drawn.size() && v < ids->size(); ++v) {
        if ((*ids)[v] != drawn[v]) renamed[i].emplace_back(drawn[v], (*ids)[v]);
      }
    });
    for (const auto& file : renamed) {
      for (const auto& [drawn, held] : file) m_renamed[drawn] = held;
    }
  }

  //! Writes everything pending: the versions, then the events.
  void flush(const fs::path& root) {
    flush_versions(root);
    std::lock_guard lock(m_mutex);
    for (auto& event : m_events) {
      if (!event.version_id) continue;
      if (auto renamed = m_renamed.find(*event.version_id); renamed != m_renamed.end()) event.version_id = renamed->second;
    }
    (void)versions::activity::log_events(root, m_events);
    m_events.clear();
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::vector<versions::file_versions::NewVersion>> m_versions;
  std::vector<versions::types::ActivityEvent> m_events;
  std::map<std::string, std::string> m_renamed;
};


}  // namespace

AcceptFollowUps AcceptFollowUps::subsystems() {
  using versions::types::VersionTrigger;
  using versions::file_versions::NewVersion;
  auto batch = std::make_shared<FollowUpBatch>();
  AcceptFollowUps f;
  f.create_version = [batch](Root, const std::string& path, const std::string& text, Source source,
                             const std::string& description, const std::string& proposal_id) -> util::Result<std::string> {
    return batch->add_version(path, NewVersion{"", text, std::nullopt, source, VersionTrigger::FileCreated, description,
                                               proposal_id});
  };
  f.create_proposal_version = [batch](Root, const std::string& path, const std::string& before,
                                      const std::string& after, Source source, const std::string& description,
                                      const std::string& proposal_id) -> util::Result<std::string> {
    return batch->add_version(path, NewVersion{"", after, before, source, VersionTrigger::ProposalAccepted,
                                               description, proposal_id});
  };
  f.log_version_created = [batch](Root, const std::string& path, const std::string& version_id, Source source,
                                  const std::string& description) {
    batch->add_event(versions::activity::new_event(versions::types::ActivityType::VersionCreated, path, version_id,
                                                   std::nullopt, source, description));
  };
  // A history, its tags or its events change files only after what the
  // batch holds for them is written.
  f.migrate_file_version_history = [batch](Root root, const std::string& from, const std::string& to) {
    batch->flush(root);
    (void)versions::file_versions::migrate_file_version_history(root, from, to);
  };
  f.migrate_named_versions_for_file = [batch](Root root, const std::string& from, const std::string& to) {
    batch->flush(root);
    (void)versions::named_versions::migrate_named_versions_for_file(root, from, to);
  };
  f.migrate_activity_for_file = [batch](Root root, const std::string& from, const std::string& to) {
    batch->flush(root);
    (void)versions::activity::migrate_activity_for_file(root, from, to);
  };
  f.invalidate_cache_entry = [](Root root, const std::string& path) { text_cache::invalidate_cache_entry(root, path); };
  f.flush = [batch](Root root) { batch->flush_versions(root); };
  f.log_proposal_accepted = [batch](Root root, const std::string& id, const std::string& description, Source source) {
    batch->add_event(versions::activity::new_event(versions::types::ActivityType::ProposalAccepted, std::nullopt,
                                                   std::nullopt, id, source, description));
    batch->flush(root);
  };
  f.auto_prune_if_enabled = [](Root root, const versions::types::VersionPruningSettings& settings) {
    versions::pruning::auto_prune_if_enabled(root, settings);
  };
  return f;
}

util::Status accept_proposal(state::AppState& state, const std::string& id) {
  return accept_proposal_in(state, id, AcceptFollowUps::subsystems());
}

util::Status accept_proposal_in(state::AppState& state, const std::string& id, const AcceptFollowUps& follow_ups) {
  // An accept of this proposal that a crash cut short is finished or
  // undone first.
  if (auto root = state.current_root(); root && plain_component(id)) {
    for (const auto& journal : Staging::journals(*root)) {
      if (journal.proposal_id == id) (void)recover(state, *root, journal, follow_ups);
    }
  }

  // 1. Preconditions.
  (void)state.load_proposals();
  std::optional<state::Proposal> proposal;
  {
    auto table = state.proposals.lock();
    if (auto found = table->proposals.find(id); found != table->proposals.end()) proposal = found->second;
  }
  if (!proposal) return util::fail("Proposal not found");
  if (proposal->status != state::ProposalStatus::Pending) return util::fail("Proposal is not pending");
  auto root_text = state.current_root();
  if (!root_text) return util::fail("No root path set");
  const fs::path root(*root_text);

  // 2. The staging folder, its journal written first.
  if (!plain_component(id)) return util::fail("Invalid proposal id: " + id);
  Staging staging = TRY(Staging::create(root, id));

  // 3. and 4. Validation and planning; from here every failure removes the
  // staging folder first.
  auto planned = [&]() -> util::Result<Plan> {
    for (const auto& change : proposal->changes) {
      TRY_STATUS(validate_path(change.file_path, PathRole::Source));
      if (change.new_path) TRY_STATUS(validate_path(*change.new_path, PathRole::Destination));
    }
    Plan plan = TRY(accept::plan_changes(root, staging, proposal->changes));
    // Every staged text and backup is on the disk before the first change.
    if (auto synced = staging.sync(); !synced) return util::fail("Failed to write the staged texts: " + synced.error());
    TRY_STATUS(staging.write_journal(accept::PHASE_APPLYING, plan.backups));
    return plan;
  }();
  if (!planned) {
    staging.remove();
    return util::fail(std::move(planned).error());
  }
  Plan& plan = *planned;

  // 5. and 6. Application, or rollback of all of it.
  std::size_t completed = 0;
  auto applied = accept::apply_staged_operations(root, staging, plan.operations, completed);
  if (applied) applied = staging.write_journal(accept::PHASE_APPLIED, plan.backups);
  if (!applied) {
    util::print_diagnostic("Proposal " + id + " failed after " + std::to_string(completed) +
                           " operations, rolling back...");
    accept::rollback_from_backups(root, staging, plan.backups);
    staging.remove();
    return util::fail("Proposal failed: " + applied.error() + ". All changes have been rolled back.");
  }

  // 7. to 9. Follow-ups, the decision, activity and pruning.
  return finish_accept(state, root, *proposal, plan, staging, follow_ups);
}

RecoveredAccepts recover_interrupted_accepts(state::AppState& state) {
  RecoveredAccepts recovered;
  auto root = state.current_root();
  if (!root) return recovered;
  const auto follow_ups = AcceptFollowUps::subsystems();
  for (const auto& journal : Staging::journals(*root)) {
    switch (recover(state, *root, journal, follow_ups)) {
      case RecoveredAccept::RolledBack: recovered.rolled_back = true; break;
      case RecoveredAccept::Completed: recovered.completed = true; break;
      case RecoveredAccept::None: break;
    }
  }
  return recovered;
}

}  // namespace commands
