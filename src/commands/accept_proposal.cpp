#include "commands/accept_proposal.h"

#include "commands/accept_changes.h"
#include "commands/proposals.h"
#include "file_locking.h"
#include "semantic/renames.h"
#include "state/app_state.h"
#include "state/reads.h"
#include "text_cache.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/parallel.h"
#include "util/utf8.h"
#include "versions/activity.h"
#include "versions/file_versions.h"
#include "versions/named_versions.h"
#include "versions/pruning.h"
#include "versions/storage.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace commands {

namespace {

namespace fs = std::filesystem;
using accept::Claim;
using accept::PendingVersion;
using accept::Plan;
using accept::Staging;
using state::FileChange;
using state::FileOperation;
using versions::types::VersionSource;
using versions::types::VersionTrigger;

// What recovering one journal did.
enum class Recovered {
  None,
  RolledBack,
  Completed,
  //! Something could not be done yet: the journal and its backups stay for
  //! the next open.
  Kept,
};

util::Result<state::Proposal> pending_proposal(state::AppState& state, const std::string& id) {
  (void)state.load_proposals();
  auto table = state.proposals.lock();
  auto found = table->proposals.find(id);
  if (found == table->proposals.end()) return util::fail("Proposal not found");
  if (found->second.status != state::ProposalStatus::Pending) return util::fail("Proposal is not pending");
  return found->second;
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

// A text the proposal replaced, from its backup into the version store,
// piece by piece: its hash, or none when it is not UTF-8 text.
util::Result<std::optional<std::string>> store_replaced(const fs::path& root, Staging& staging, const std::string& kept) {
  auto fd = TRY(staging.open_kept(kept));
  return versions::storage::store_content_from(root, fd.get());
}

// A replaced text stored under `hash`, with its backup to stream it in
// again from, should a prune take it before its version is written.
versions::storage::StreamedText streamed_from(Staging& staging, std::string hash, const std::string& kept) {
  return {std::move(hash), [&staging, kept] { return staging.open_kept(kept); }};
}

// The whole of a replaced text, when it is UTF-8: a moved file's, which its
// read record holds.
util::Result<std::optional<std::string>> read_replaced(Staging& staging, const std::string& kept) {
  auto fd = TRY(staging.open_kept(kept));
  auto bytes = util::read_fd_bytes(fd.get(), util::FileKinds::RegularOnly);
  if (!bytes) return util::fail(std::move(bytes.error().text));
  if (util::validate_utf8(*bytes)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*bytes));
}

// The kept file each change's before-text is in (by change index), if
// any. A text an earlier change of the proposal wrote is kept beside the
// backups first, so that every before-text streams from one place.
using KeptBefores = std::vector<std::optional<std::string>>;

KeptBefores kept_befores(Staging& staging, const state::Proposal& proposal, const Plan& plan) {
  KeptBefores kept(proposal.changes.size());
  std::map<std::size_t, std::optional<std::string>> written;
  for (std::size_t i = 0; i < kept.size() && i < plan.befores.size(); ++i) {
    const accept::BeforeText& before = plan.befores[i];
    if (before.kept) kept[i] = before.kept;
    if (!before.written_by) continue;
    const std::size_t by = *before.written_by;
    if (by >= proposal.changes.size() || !proposal.changes[by].new_content) continue;
    auto found = written.find(by);
    if (found == written.end()) {
      auto name = staging.keep_text(*proposal.changes[by].new_content);
      if (!name) {
        util::print_diagnostic("Warning: Failed to keep the earlier text of " + proposal.changes[i].file_path + ": " +
                               name.error());
      }
      found = written.emplace(by, name ? std::optional<std::string>(*name) : std::nullopt).first;
    }
    kept[i] = found->second;
  }
  return kept;
}

using StoredTexts = std::map<std::string, util::Result<std::optional<std::string>>>;

// The texts the proposal replaced that versions will hold, stored in the
// version store side by side (each waits on the disk, none needs another),
// by the name of their backup.
StoredTexts store_replaced_texts(const fs::path& root, Staging& staging, const state::Proposal& proposal,
                                 const KeptBefores& kept) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < proposal.changes.size(); ++i) {
    const FileChange& change = proposal.changes[i];
    const bool versioned = (change.operation == FileOperation::Edit && change.new_content) ||
                           change.operation == FileOperation::Delete ||
                           (change.operation == FileOperation::Move && change.new_path);
    if (versioned && kept[i]) names.push_back(*kept[i]);
  }
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  StoredTexts stored;
  if (names.empty()) return stored;
  (void)staging.backups_fd();  // opened once, before the workers share it
  std::vector<util::Result<std::optional<std::string>>> hashes(names.size());
  constexpr std::size_t kWorkers = 8;
  util::in_parallel(names.size(), kWorkers,
                    [&](std::size_t i) { hashes[i] = store_replaced(root, staging, names[i]); });
  for (std::size_t i = 0; i < names.size(); ++i) stored.emplace(names[i], std::move(hashes[i]));
  return stored;
}

// What the follow-ups of one accept share.
struct FollowUpRun {
  const fs::path& root;
  Staging& staging;
  const std::string& proposal_id;
  const VersionSource& source;
  bool snapshot;
  const AcceptFollowUps& f;
  //! The replaced texts in the version store (store_replaced_texts).
  StoredTexts stored;
  std::vector<state::ReadsChange> reads;
  //! Paths whose replaced text could not be stored.
  std::set<std::string> failed;
};

// The text a change at `path` replaced, in the version store; none when
// there is no text.
std::optional<versions::storage::StreamedText> stored_before(FollowUpRun& run, const std::string& path,
                                                             const std::optional<std::string>& kept) {
  if (!kept) return std::nullopt;
  auto found = run.stored.find(*kept);
  if (found == run.stored.end()) return std::nullopt;
  if (!found->second) {
    util::print_diagnostic("Warning: Failed to keep the earlier text of " + path + ": " + found->second.error());
    run.failed.insert(path);
    return std::nullopt;
  }
  if (!*found->second) return std::nullopt;
  return streamed_from(run.staging, **found->second, *kept);
}

void follow_up_change(FollowUpRun& run, const FileChange& change, const std::optional<std::string>& kept) {
  const AcceptFollowUps& f = run.f;
  const fs::path& root = run.root;
  switch (change.operation) {
    case FileOperation::Create:
    case FileOperation::Edit:
      if (!change.new_content) return;
      if (run.snapshot && change.operation == FileOperation::Create) {
        (void)f.create_version(root, change.file_path, *change.new_content, run.source, change.description,
                               run.proposal_id);
      } else if (run.snapshot) {
        if (auto before = stored_before(run, change.file_path, kept)) {
          auto version = f.create_proposal_version(root, change.file_path, *before, *change.new_content, run.source,
                                                   change.description, run.proposal_id);
          if (version) f.log_version_created(root, change.file_path, *version, run.source, change.description);
        }
      }
      run.reads.push_back({change.file_path, *change.new_content});
      return;
    case FileOperation::Delete:
      if (run.snapshot) {
        if (auto before = stored_before(run, change.file_path, kept)) {
          (void)f.create_proposal_version(root, change.file_path, *before, "", run.source, change.description,
                                          run.proposal_id);
        }
      }
      run.reads.push_back({change.file_path, std::nullopt});
      f.invalidate_cache_entry(root, change.file_path);
      return;
    case FileOperation::Move: {
      if (!change.new_path) return;
      std::optional<std::string> text;
      if (kept) {
        auto read = read_replaced(run.staging, *kept);
        if (read) {
          text = std::move(*read);
        } else {
          util::print_diagnostic("Warning: Failed to keep the earlier text of " + change.file_path + ": " + read.error());
          run.failed.insert(change.file_path);
          run.failed.insert(*change.new_path);
        }
      }
      if (run.snapshot && text) {
        if (auto before = stored_before(run, change.file_path, kept)) {
          (void)f.create_proposal_version(root, change.file_path, *before, "", run.source,
                                          "Moved to " + *change.new_path, run.proposal_id);
        }
        (void)f.create_version(root, *change.new_path, *text, run.source, "Moved from " + change.file_path,
                               run.proposal_id);
      }
      run.reads.push_back({change.file_path, std::nullopt});
      if (text) run.reads.push_back({*change.new_path, std::move(*text)});
      f.migrate_file_version_history(root, change.file_path, *change.new_path);
      f.migrate_named_versions_for_file(root, change.file_path, *change.new_path);
      f.migrate_activity_for_file(root, change.file_path, *change.new_path);
      return;
    }
  }
}

// The versions holding texts the proposal replaced that the history could
// not take (`unwritten` names their paths): they wait in the journal, their
// texts in the backups folder, for the next open.
std::vector<PendingVersion> pending_versions(FollowUpRun& run, const state::Proposal& proposal,
                                             const KeptBefores& befores, const std::set<std::string>& unwritten) {
  std::vector<PendingVersion> pending;
  if (!run.snapshot) return pending;
  for (std::size_t i = 0; i < proposal.changes.size(); ++i) {
    const FileChange& change = proposal.changes[i];
    if (!befores[i]) continue;
    const std::string& kept = *befores[i];
    auto wait = [&](const std::string& path, VersionTrigger trigger, std::string description,
                    std::optional<std::string> text, std::optional<std::string> before,
                    std::optional<std::string> moved_to) {
      pending.push_back({path, trigger, std::move(description), proposal.id, run.source, std::move(text),
                         std::move(before), std::move(moved_to)});
    };
    switch (change.operation) {
      case FileOperation::Create: break;
      case FileOperation::Edit: {
        if (!change.new_content || !unwritten.contains(change.file_path)) break;
        auto text = run.staging.keep_text(*change.new_content);
        if (!text) {
          util::print_diagnostic("Warning: Failed to keep the new text of " + change.file_path + ": " + text.error());
          break;
        }
        wait(change.file_path, VersionTrigger::ProposalAccepted, change.description, *text, kept, std::nullopt);
        break;
      }
      case FileOperation::Delete:
        if (unwritten.contains(change.file_path)) {
          wait(change.file_path, VersionTrigger::ProposalAccepted, change.description, std::nullopt, kept, std::nullopt);
        }
        break;
      case FileOperation::Move:
        if (!change.new_path) break;
        if (unwritten.contains(change.file_path)) {
          wait(change.file_path, VersionTrigger::ProposalAccepted, "Moved to " + *change.new_path, std::nullopt, kept,
               *change.new_path);
        }
        if (unwritten.contains(*change.new_path)) {
          wait(*change.new_path, VersionTrigger::FileCreated, "Moved from " + change.file_path, kept, std::nullopt,
               std::nullopt);
        }
        break;
    }
  }
  return pending;
}

// Writes versions that waited in a journal; those that still cannot be
// written.
std::vector<PendingVersion> write_pending_versions(const fs::path& root, Staging& staging,
                                                   const std::vector<PendingVersion>& pending) {
  std::vector<PendingVersion> left;
  for (const auto& record : pending) {
    auto written = [&]() -> util::Status {
      versions::file_versions::NewVersion version{.version_id = versions::file_versions::generate_version_id(),
                                                  .source = record.source,
                                                  .trigger = record.trigger,
                                                  .description = record.description,
                                                  .proposal_id = record.proposal_id};
      if (record.before) {
        auto hash = TRY(store_replaced(root, staging, *record.before));
        if (!hash) return {};  // no text, no version
        version.before = streamed_from(staging, std::move(*hash), *record.before);
      }
      if (record.text) {
        auto hash = TRY(store_replaced(root, staging, *record.text));
        if (!hash) return {};
        version.stored = streamed_from(staging, std::move(*hash), *record.text);
      }
      std::vector<versions::file_versions::NewVersion> versions;
      versions.push_back(std::move(version));
      TRY(versions::file_versions::add_versions(root, record.path, std::move(versions)));
      if (record.moved_to) TRY(versions::file_versions::migrate_file_version_history(root, record.path, *record.moved_to));
      return {};
    }();
    if (!written) {
      util::print_diagnostic("Warning: The earlier text of " + record.path +
                             " could not be written to its history yet: " + written.error());
      left.push_back(record);
    }
  }
  return left;
}

std::string joined_paths(const fs::path& root, const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) out += (out.empty() ? "" : ", ") + (root / path).string();
  return out;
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
// until the "before" versions are made from them, and past the accept when
// the history cannot take them yet. `decided` tells whether the decision is
// in the proposals file; until it is, the journal and the backups stay.
util::Status finish_accept(state::AppState& state, const fs::path& root, const state::Proposal& proposal,
                           const Plan& plan, Staging& staging, const AcceptFollowUps& follow_ups, bool& decided) {
  decided = false;
  state.load_preferences_leniently();
  const bool snapshot = state.preferences.lock()->auto_versioning.snapshot_on_proposal;
  const VersionSource source = version_source_of(proposal.source);
  FollowUpRun run{root, staging, proposal.id, source, snapshot, follow_ups, {}, {}, {}};
  const KeptBefores befores = kept_befores(staging, proposal, plan);
  if (snapshot) run.stored = store_replaced_texts(root, staging, proposal, befores);
  std::vector<std::pair<std::string, std::string>> moves;
  for (std::size_t i = 0; i < proposal.changes.size(); ++i) {
    const FileChange& change = proposal.changes[i];
    follow_up_change(run, change, befores[i]);
    if (change.operation == FileOperation::Move && change.new_path &&
        std::ranges::find(plan.moves_not_made, i) == plan.moves_not_made.end()) {
      moves.emplace_back(change.file_path, *change.new_path);
    }
    accept::test_pause();
  }
  // A moved file's passages go with it at once, as a rename's do: a search
  // run as the accept ends finds the file where it now is.
  semantic::migrate_semantic_entries(root, state.semantic_index, moves, semantic::StoreWrites::of(state));
  // The histories and the read records are written side by side: each
  // waits on the disk, neither needs the other.
  std::set<std::string> unwritten = std::move(run.failed);
  util::in_parallel(2, 2, [&](std::size_t task) {
    if (task == 0 && follow_ups.flush) unwritten.merge(follow_ups.flush(root));
    if (task == 1) (void)state::apply_reads_changes(root, run.reads);
  });

  // A replaced text whose version the history could not take stays with
  // its backup, named in the journal, until a later open writes it.
  auto pending = pending_versions(run, proposal, befores, unwritten);
  if (!pending.empty()) {
    std::vector<std::string> paths;
    for (const auto& version : pending) paths.push_back(version.path);
    util::print_diagnostic("Warning: The earlier text of " + joined_paths(root, paths) +
                           " is kept with the accept's backups until its history can take it");
    if (auto written = staging.write_journal(accept::PHASE_VERSIONS, {}, pending); !written) {
      util::print_diagnostic("Warning: " + written.error());
    }
    // One step, where the earlier phases take one for each change: held as
    // long as they are, so a test can meet the accept in it.
    for (std::size_t i = 0; i < proposal.changes.size(); ++i) accept::test_pause();
  }

  if (auto recorded = record_acceptance(state, proposal.id); !recorded) {
    // Undecided, the accept is still to be finished by the next open, its
    // follow-ups (those done already are not done twice) with it.
    if (!pending.empty()) (void)staging.write_journal(accept::PHASE_APPLIED, plan.backups, {}, &plan);
    return recorded;
  }
  decided = true;
  // Decided: the backups may go, beside the activity entry and the pruning.
  std::jthread cleanup([&] {
    if (pending.empty()) staging.remove();
  });
  follow_ups.log_proposal_accepted(root, proposal.id, proposal.description, source);
  TRY_STATUS(prune_proposals_if_enabled(state));
  state.load_preferences_leniently();
  auto version_pruning = state.preferences.lock()->version_pruning;
  if (version_pruning.enabled) follow_ups.auto_prune_if_enabled(root, version_pruning);
  return {};
}

// The plan an accept cut short left in its journal: the backups, each
// change's before-text and the moves it did not make. An older build's
// journal names only the path each backup stands for: a change's before-text
// is the last backup of its `file_path`, and every move was made.
Plan plan_of(const accept::Journal& journal, const state::Proposal& proposal) {
  Plan plan;
  plan.backups = journal.backups;
  plan.befores = journal.befores;
  plan.moves_not_made = journal.moves_not_made;
  if (!plan.befores.empty()) return plan;
  std::map<std::string, std::optional<std::string>> last;
  for (const auto& backup : plan.backups) {
    if (backup.change) last[*backup.change] = backup.kept;
  }
  for (const auto& change : proposal.changes) {
    auto found = last.find(change.file_path);
    plan.befores.push_back({found == last.end() ? std::nullopt : found->second, std::nullopt});
  }
  return plan;
}

// Finishes or undoes one accept that a crash cut short, as far as its
// journal (this program's own, its owner held) says it got.
Recovered recover(state::AppState& state, const fs::path& root, const Claim& claim, const AcceptFollowUps& follow_ups) {
  const accept::Journal& journal = *claim.journal;
  Staging staging = Staging::open(claim, journal);
  if (journal.phase == accept::PHASE_STAGING) {
    staging.remove();
    return Recovered::RolledBack;
  }
  if (journal.phase == accept::PHASE_APPLYING) {
    auto left = accept::rollback_from_backups(root, staging, journal.backups);
    if (left.empty()) {
      staging.remove();
      return Recovered::RolledBack;
    }
    std::vector<std::string> paths;
    for (const auto& backup : left) paths.push_back(backup.path);
    util::print_diagnostic("Warning: An interrupted accept of " + journal.proposal_id + " could not put back " +
                           joined_paths(root, paths) + " yet; their originals stay with its backups");
    (void)staging.write_journal(accept::PHASE_APPLYING, left);
    return Recovered::Kept;
  }
  if (journal.phase == accept::PHASE_APPLIED) {
    // Whether the proposal still waits for its decision cannot be told
    // from a file that cannot be read: the backups wait with it.
    if (auto read = state.reload_proposals(); !read) {
      util::print_diagnostic("Warning: An interrupted accept of " + journal.proposal_id +
                             " waits until the proposals can be read: " + read.error());
      return Recovered::Kept;
    }
    // Finished only while the proposal still waits for its decision.
    auto proposal = pending_proposal(state, journal.proposal_id);
    if (!proposal) {
      staging.remove();
      return Recovered::Completed;
    }
    bool decided = false;
    if (auto finished = finish_accept(state, root, *proposal, plan_of(journal, *proposal), staging, follow_ups, decided);
        !finished) {
      util::print_diagnostic("Warning: An interrupted accept of " + journal.proposal_id +
                             " could not record its decision: " + finished.error());
    }
    // Undecided, its journal and backups stay for the next open: what they
    // keep is the only copy of the texts the proposal replaced.
    return decided ? Recovered::Completed : Recovered::Kept;
  }
  auto left = write_pending_versions(root, staging, journal.versions);
  if (left.empty()) {
    staging.remove();
    return Recovered::None;
  }
  (void)staging.write_journal(accept::PHASE_VERSIONS, {}, left);
  return Recovered::Kept;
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

  //! Writes the pending versions, each file's in one write; a file whose
  //! versions could not be written is remembered (take_unwritten).
  void flush_versions(const fs::path& root) {
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, std::vector<versions::file_versions::NewVersion>>> files(
        std::make_move_iterator(m_versions.begin()), std::make_move_iterator(m_versions.end()));
    m_versions.clear();
    std::vector<std::vector<std::pair<std::string, std::string>>> renamed(files.size());
    std::vector<char> unwritten(files.size(), false);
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
        unwritten[i] = true;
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
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (unwritten[i]) m_unwritten.insert(files[i].first);
    }
  }

  //! The paths whose versions could not be written since the last call.
  std::set<std::string> take_unwritten() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_unwritten, {});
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
  std::set<std::string> m_unwritten;
};


}  // namespace

AcceptFollowUps AcceptFollowUps::subsystems() {
  using versions::types::VersionTrigger;
  using versions::file_versions::NewVersion;
  auto batch = std::make_shared<FollowUpBatch>();
  AcceptFollowUps f;
  f.create_version = [batch](Root, const std::string& path, const std::string& text, Source source,
                             const std::string& description, const std::string& proposal_id) -> util::Result<std::string> {
    return batch->add_version(path, NewVersion{.text = text,
                                               .source = source,
                                               .trigger = VersionTrigger::FileCreated,
                                               .description = description,
                                               .proposal_id = proposal_id});
  };
  f.create_proposal_version = [batch](Root, const std::string& path, const versions::storage::StreamedText& before,
                                      const std::string& after, Source source, const std::string& description,
                                      const std::string& proposal_id) -> util::Result<std::string> {
    return batch->add_version(path, NewVersion{.text = after,
                                               .before = before,
                                               .source = source,
                                               .trigger = VersionTrigger::ProposalAccepted,
                                               .description = description,
                                               .proposal_id = proposal_id});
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
    if (auto moved = versions::file_versions::migrate_file_version_history(root, from, to); !moved) {
      util::print_diagnostic("Warning: Failed to move the version history of " + from + " to " + to + ": " +
                             moved.error());
    }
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
  f.flush = [batch](Root root) {
    batch->flush_versions(root);
    return batch->take_unwritten();
  };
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

util::Result<std::optional<AcceptReply>> accept_proposal(state::AppState& state, const std::string& id) {
  return accept_proposal_in(state, id, AcceptFollowUps::subsystems());
}

util::Result<std::optional<AcceptReply>> accept_proposal_in(state::AppState& state, const std::string& id,
                                                            const AcceptFollowUps& follow_ups) {
  // 1. Preconditions.
  state::Proposal proposal = TRY(pending_proposal(state, id));
  auto root_text = state.current_root();
  if (!root_text) return util::fail("No root path set");
  const fs::path root(*root_text);
  if (!accept::is_plain_name(id)) return util::fail("Invalid proposal id: " + id);

  // 3. Validation, before anything is written.
  auto validate = [](const state::Proposal& candidate) -> util::Status {
    for (const auto& change : candidate.changes) {
      TRY_STATUS(accept::check_change_path(change.file_path, accept::PathRole::Source));
      if (change.new_path) TRY_STATUS(accept::check_change_path(*change.new_path, accept::PathRole::Destination));
    }
    return accept::check_journal_size(candidate);
  };
  TRY_STATUS(validate(proposal));

  // 2. The id is this accept's until it ends. Another process's live accept
  // of it is left alone, and so is one that another computer or user began;
  // one a crash cut short here is finished or undone first.
  // The former is told by reading alone: not even its owner file is
  // touched, which may not be this user's to open.
  accept::forget_lost_registrations(root);
  if (accept::interrupted_elsewhere(root, id)) return util::fail(std::string(accept::ELSEWHERE_TEXT));
  auto claimed = accept::Claim::take(root, id, project::Create::yes);
  if (!claimed) return util::fail("Failed to create staging directory: " + claimed.error());
  if (!*claimed) return util::fail(std::string(accept::BUSY_TEXT));
  Claim& claim = **claimed;
  if (claim.elsewhere) return util::fail(std::string(accept::ELSEWHERE_TEXT));
  if (claim.journal) {
    if (recover(state, root, claim, follow_ups) == Recovered::Kept) return util::fail(std::string(accept::KEPT_TEXT));
    claim.journal.reset();
  }
  // Read again under the claim: a reject holds it while it writes, so one
  // that came before it is seen here, and none can come after.
  proposal = TRY(pending_proposal(state, id));
  TRY_STATUS(validate(proposal));
  // Each change judged in its turn, against what the earlier ones leave: a
  // proposal that would lose one of its own changes is refused here.
  const auto steps = TRY(accept::judge_changes(root, proposal.changes));
  Staging staging = TRY(Staging::create(root, claim, id));

  // 4. Planning; from here every failure removes the staging folder first.
  auto planned = [&]() -> util::Result<Plan> {
    Plan plan = TRY(accept::plan_changes(root, staging, proposal.changes, steps));
    // Every staged text and backup is on the disk before the first change.
    if (auto synced = staging.sync(); !synced) return util::fail("Failed to write the staged texts: " + synced.error());
    TRY_STATUS(staging.write_journal(accept::PHASE_APPLYING, plan.backups, {}, &plan));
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
  if (applied) applied = staging.write_journal(accept::PHASE_APPLIED, plan.backups, {}, &plan);
  if (!applied) {
    util::print_diagnostic("Proposal " + id + " failed after " + std::to_string(completed) +
                           " operations, rolling back...");
    auto left = accept::rollback_from_backups(root, staging, plan.backups);
    if (left.empty()) {
      staging.remove();
      return util::fail("Proposal failed: " + applied.error() + ". All changes have been rolled back.");
    }
    // Their originals stay with the journal, which the next open acts on.
    (void)staging.write_journal(accept::PHASE_APPLYING, left);
    std::vector<std::string> paths;
    for (const auto& backup : left) paths.push_back(backup.path);
    return util::fail("Proposal failed: " + applied.error() + ". These files could not be put back as they were: " +
                      joined_paths(root, paths) + ".");
  }

  // 7. to 9. Follow-ups, the decision, activity and pruning.
  bool decided = false;
  TRY_STATUS(finish_accept(state, root, proposal, plan, staging, follow_ups, decided));
  // The page follows only the moves that were made.
  if (plan.moves_not_made.empty()) return std::optional<AcceptReply>();
  return std::optional<AcceptReply>(AcceptReply{plan.moves_not_made});
}

RecoveredAccepts recover_interrupted_accepts(state::AppState& state) {
  RecoveredAccepts recovered;
  auto root = state.current_root();
  if (!root) return recovered;
  const auto follow_ups = AcceptFollowUps::subsystems();
  // Whatever a journal holds, opening the project goes on.
  try {
    for (const auto& id : accept::journal_ids(*root)) {
      try {
        // Told by reading alone, as the accept tells it.
        if (accept::interrupted_elsewhere(*root, id)) {
          recovered.elsewhere.push_back(id);
          continue;
        }
        auto claim = accept::Claim::take(*root, id, project::Create::no);
        if (!claim) {
          util::print_diagnostic("Warning: The accept journal of " + id + " could not be claimed: " + claim.error());
          continue;
        }
        // Another process's live accept, or a journal set aside.
        if (!*claim) continue;
        if ((*claim)->elsewhere) recovered.elsewhere.push_back(id);
        if (!(*claim)->journal) continue;
        switch (recover(state, *root, **claim, follow_ups)) {
          case Recovered::RolledBack: recovered.rolled_back = true; break;
          case Recovered::Completed: recovered.completed = true; break;
          case Recovered::None:
          case Recovered::Kept: break;
        }
      } catch (const std::exception& error) {
        util::print_diagnostic("Warning: The interrupted accept of " + id + " could not be recovered: " + error.what());
      }
    }
    recovered.set_aside = keep_accepts_set_aside_elsewhere(*root);
    accept::forget_lost_registrations(*root);
  } catch (const std::exception& error) {
    util::print_diagnostic(std::string("Warning: Interrupted accepts could not be recovered: ") + error.what());
  }
  return recovered;
}

}  // namespace commands
