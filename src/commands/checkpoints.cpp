#include "commands/checkpoints.h"

#include "commands/files.h"
#include "commands/items.h"
#include "file_locking.h"
#include "project/files.h"
#include "project/path_safety.h"
#include "state/app_state.h"
#include "state/config.h"
#include "util/ids.h"
#include "versions/content_hash.h"

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace commands {

namespace {

// What a whole-checkpoint restore compares a checkpoint path with: the
// file's text as it stands on disk (CR LF kept, since a proposal's
// old_content is the disk's own text), "" when the file is missing or
// cannot be read, or none for a path the restore must not touch (refused by
// the screen, or leading out of the project through its file or its
// nearest existing folder). Only files inside the project are read, so no
// outside text can reach the proposals file, which another program reads.
std::optional<std::string> disk_text_for_restore(const fs::path& root, const std::string& path) {
  if (!project::screen_relative_path(path)) return std::nullopt;
  fs::path target = project::join_root(root, path);
  if (!state::exists_following_links(target)) {
    if (!project::check_inside_root(root, project::nearest_existing_path(target))) return std::nullopt;
    return std::string();
  }
  if (!project::check_inside_root(root, target)) return std::nullopt;
  auto text = project::read_project_file(root, path);
  return text ? std::move(*text) : std::string();
}

// Saves the new proposal as a read-modify-write of the proposals file under
// its lock: what the other program added meanwhile stays. The proposal also
// stays in the table in memory when the write fails.
util::Status save_new_proposal(state::AppState& state, const state::Proposal& proposal) {
  auto file = TRY(state.proposals_file());
  if (!file) return util::fail("No root path set");
  auto insert = [&](state::ProposalsState& table) -> util::Result<bool> {
    table.proposals.insert_or_assign(proposal.id, proposal);
    return true;
  };
  return file_locking::modify_with_recovery(file->at, state.proposals_modification(file->at, insert), true);
}

}  // namespace

util::Result<state::Checkpoint> create_checkpoint(state::AppState& state, std::string trigger,
                                                  std::optional<std::string> description) {
  auto kind = TRY(state::checkpoint_trigger_from_name(trigger));
  return state.create_checkpoint(kind, std::move(description));
}

util::Result<std::vector<state::Checkpoint>> get_all_checkpoints(state::AppState& state) {
  return TRY(state.load_checkpoint_index()).checkpoints;
}

util::Result<std::optional<state::CheckpointData>> get_checkpoint_by_id(state::AppState& state,
                                                                      std::string checkpoint_id) {
  return state.get_checkpoint(checkpoint_id);
}

util::Result<std::optional<std::string>> get_baseline_checkpoint_id(state::AppState& state) {
  return state.get_baseline_checkpoint_id();
}

util::Result<std::vector<state::CheckpointFileDiff>> get_checkpoint_diff(state::AppState& state,
                                                                       std::string checkpoint_id) {
  using Status = state::CheckpointFileDiffStatus;
  auto checkpoint = TRY(state.get_checkpoint(checkpoint_id));
  if (!checkpoint) return util::fail("Checkpoint not found");
  auto index = TRY(state.load_checkpoint_index());

  // The older checkpoint is the index entry right after the one asked about.
  state::FileStates older;
  auto entry = std::ranges::find(index.checkpoints, checkpoint_id, &state::Checkpoint::id);
  if (entry != index.checkpoints.end() && std::next(entry) != index.checkpoints.end()) {
    auto previous = TRY(state.get_checkpoint(std::next(entry)->id));
    if (previous) older = std::move(previous->file_states);
  }

  std::vector<state::CheckpointFileDiff> diffs;
  for (auto& [path, text] : checkpoint->file_states) {
    auto held = older.find(path);
    if (held == older.end()) {
      diffs.push_back({path, Status::Created, std::move(text), std::nullopt});
    } else if (held->second != text) {
      diffs.push_back({path, Status::Modified, std::move(text), std::move(held->second)});
    }
  }
  for (auto& [path, text] : older) {
    if (!checkpoint->file_states.contains(path)) diffs.push_back({path, Status::Deleted, std::nullopt, std::move(text)});
  }
  std::ranges::sort(diffs, {}, &state::CheckpointFileDiff::file_path);
  return diffs;
}

util::Result<std::optional<UncheckpointedChangesResult>> get_uncheckpointed_changes(state::AppState& state) {
  auto id = TRY(state.get_baseline_checkpoint_id());
  auto baseline = TRY(state.get_baseline_checkpoint());
  if (!id || !baseline) return std::optional<UncheckpointedChangesResult>();
  auto root = state.current_root();
  if (!root) return util::fail("No root path set");

  UncheckpointedChangesResult result;
  result.since_checkpoint_id = std::move(*id);
  result.since_timestamp = util::OffsetUtcTime{baseline->timestamp.instant};
  // The map is in byte order of the paths, so each list is too.
  for (const auto& [path, change] : state::compare_with_disk(*root, std::move(baseline->file_states))) {
    if (change.baseline_text && change.disk_text) {
      result.files_modified.push_back(path);
    } else if (change.disk_text) {
      result.files_created.push_back(path);
    } else {
      result.files_deleted.push_back(path);
    }
  }
  if (result.files_modified.empty() && result.files_created.empty() && result.files_deleted.empty()) {
    return std::optional<UncheckpointedChangesResult>();
  }
  return std::optional(std::move(result));
}

util::Result<state::Proposal> restore_to_checkpoint(state::AppState& state, std::string checkpoint_id) {
  auto checkpoint = TRY(state.get_checkpoint(checkpoint_id));
  if (!checkpoint) return util::fail("Checkpoint not found");
  fs::path root = TRY(current_root(state));

  state::Proposal proposal;
  for (const auto& [path, text] : checkpoint->file_states) {
    auto on_disk = disk_text_for_restore(root, path);
    if (!on_disk) continue;
    if (versions::storage::normalize_line_endings(*on_disk) == versions::storage::normalize_line_endings(text)) {
      continue;
    }
    proposal.changes.push_back({path, std::nullopt, state::FileOperation::Edit, "Restore " + path, text,
                                std::move(*on_disk)});
  }
  if (proposal.changes.empty()) return util::fail("No changes needed - already at this checkpoint state");

  proposal.id = util::random_base36(8);
  proposal.description =
      "Restore to checkpoint from " + util::format_date_and_minute(checkpoint->timestamp.instant);
  proposal.timestamp = {util::now()};
  proposal.status = state::ProposalStatus::Pending;
  proposal.source = {state::ProposalSourceType::User, "restore"};
  TRY_STATUS(save_new_proposal(state, proposal));
  return proposal;
}

util::Status restore_file_from_checkpoint(state::AppState& state, std::string checkpoint_id, std::string file_path) {
  auto checkpoint = TRY(state.get_checkpoint(checkpoint_id));
  if (!checkpoint) return util::fail("Checkpoint not found");
  fs::path root = TRY(current_root(state));
  TRY_STATUS(project::screen_relative_path(file_path));
  fs::path target = project::join_root(root, file_path);
  const bool target_exists = state::exists_following_links(target);

  if (auto held = checkpoint->file_states.find(file_path); held != checkpoint->file_states.end()) {
    if (target_exists) {
      TRY(project::check_inside_root(root, target));
      TRY_STATUS(project::require_regular_file(target, "Failed to write file", project::IfMissing::pass));
    }
    // Replaced whole through a temporary file: a write that fails part way
    // leaves the user's text. Folders are made only below an existing
    // folder inside the project.
    return project::write_project_file(root, file_path, held->second);
  }

  if (!target_exists) return util::fail("File doesn't exist and wasn't in checkpoint");
  TRY(project::check_inside_root(root, target));
  // What the Trash gets: a link goes itself, never what it points to, and
  // the project folder itself ("" or ".") never goes.
  fs::path item = TRY(item_by_canonical_parent(target, "Invalid path"));
  fs::path canonical_root = TRY(project::canonical_path(root, "Invalid root"));
  if (item == canonical_root) return util::fail("Cannot delete the project folder");
  if (!TRY(project::is_inside_root(item, canonical_root))) return util::fail("Path escape attempt detected");
  if (auto trashed = project::trash_project_item(root, {item, canonical_root}); !trashed) {
    return util::fail("Failed to delete file: " + trashed.error());
  }
  return {};
}

util::Result<state::RestoreEvent> log_restore_event(state::AppState& state, std::string checkpoint_id,
                                                    std::vector<std::string> files_restored) {
  return state.log_restore_event(checkpoint_id, std::move(files_restored));
}

util::Result<std::vector<state::RestoreEvent>> get_restore_events(state::AppState& state) {
  return TRY(state.load_restore_events()).events;
}

util::Result<state::CheckpointStats> get_checkpoint_stats(state::AppState& state) {
  return state.get_checkpoint_stats();
}

util::Result<state::PruneResult> prune_checkpoints_manual(state::AppState& state) {
  state.load_preferences_leniently();
  state::CheckpointPruningSettings settings = state.preferences.lock()->checkpoint_pruning;
  settings.enabled = true;
  return state.prune_checkpoints(settings);
}

}  // namespace commands
