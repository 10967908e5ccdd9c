#pragma once

// The checkpoint commands: taking, listing, comparing and pruning
// checkpoints (the store is state/checkpoints.h), restoring a whole
// checkpoint as a proposal for review or one file directly, and the restore
// log. Without a project the commands fail with "No root path configured",
// except the listings, which answer empty.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "json/time_codec.h"
#include "state/checkpoints.h"
#include "state/proposals.h"
#include "util/result.h"
#include "util/time.h"

namespace state {
class AppState;
}

namespace commands {

//! What changed on disk since the baseline: paths in byte order.
struct UncheckpointedChangesResult {
  std::vector<std::string> files_modified;
  std::vector<std::string> files_created;
  std::vector<std::string> files_deleted;
  std::string since_checkpoint_id;
  util::OffsetUtcTime since_timestamp;

  static constexpr std::string_view json_name = "UncheckpointedChangesResult";
  static constexpr auto json_fields() {
    using R = UncheckpointedChangesResult;
    return std::tuple{json::field("files_modified", &R::files_modified),
                      json::field("files_created", &R::files_created),
                      json::field("files_deleted", &R::files_deleted),
                      json::field("since_checkpoint_id", &R::since_checkpoint_id),
                      json::field("since_timestamp", &R::since_timestamp)};
  }
};

//! A new checkpoint of every Markdown file, now the baseline. The trigger
//! is checked before anything else: "Invalid trigger type: {}".
[[nodiscard]] util::Result<state::Checkpoint> create_checkpoint(state::AppState& state, std::string trigger,
                                                                std::optional<std::string> description);
//! The index's entries, newest first.
[[nodiscard]] util::Result<std::vector<state::Checkpoint>> get_all_checkpoints(state::AppState& state);
[[nodiscard]] util::Result<std::optional<state::CheckpointData>> get_checkpoint_by_id(state::AppState& state,
                                                                                    std::string checkpoint_id);
[[nodiscard]] util::Result<std::optional<std::string>> get_baseline_checkpoint_id(state::AppState& state);

//! The files that differ between a checkpoint and the entry after it in the
//! index (the next older one), by path. With no older checkpoint every file
//! counts as created. Error: "Checkpoint not found".
[[nodiscard]] util::Result<std::vector<state::CheckpointFileDiff>> get_checkpoint_diff(state::AppState& state,
                                                                                     std::string checkpoint_id);
//! None when there is no baseline or nothing changed since it.
[[nodiscard]] util::Result<std::optional<UncheckpointedChangesResult>> get_uncheckpointed_changes(
    state::AppState& state);

//! A pending proposal from the user that edits every file of the checkpoint
//! whose text differs from the disk back to the checkpoint's; no project
//! file is written. A path that is refused, or whose file or nearest
//! existing folder lies outside the project, gets no edit. Errors: those of
//! reading the checkpoint, "Checkpoint not found", "No root path set", "No
//! changes needed - already at this checkpoint state", those of saving the
//! proposals file.
[[nodiscard]] util::Result<state::Proposal> restore_to_checkpoint(state::AppState& state, std::string checkpoint_id);
//! Writes the checkpoint's text of `file_path` over the file (creating its
//! folders inside the project); a file the checkpoint lacks goes to the
//! Trash. Errors: "Checkpoint not found", "No root path set", the path
//! refusals, "Failed to create directory: {}", "Failed to write file: {}",
//! "File doesn't exist and wasn't in checkpoint", "Cannot delete the project
//! folder", "Failed to delete file: {}".
[[nodiscard]] util::Status restore_file_from_checkpoint(state::AppState& state, std::string checkpoint_id,
                                                        std::string file_path);

[[nodiscard]] util::Result<state::RestoreEvent> log_restore_event(state::AppState& state, std::string checkpoint_id,
                                                                  std::vector<std::string> files_restored);
//! The restore log, newest first.
[[nodiscard]] util::Result<std::vector<state::RestoreEvent>> get_restore_events(state::AppState& state);

[[nodiscard]] util::Result<state::CheckpointStats> get_checkpoint_stats(state::AppState& state);
//! Rereads the preferences file, then prunes with its checkpoint_pruning
//! limits, enabled whatever the file says.
[[nodiscard]] util::Result<state::PruneResult> prune_checkpoints_manual(state::AppState& state);

}  // namespace commands
