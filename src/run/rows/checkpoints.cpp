/*
 * Builds the command rows through which checkpoints are made, compared, restored and pruned. Each
 * row ties a command name to a function and lists where that function's parameters come from.
 * Every function here gets the application state first, then the caller's named arguments, if it
 * has any.
 */
#include "run/table.h"

#include "commands/checkpoints.h"

namespace run {

std::vector<CommandRow> checkpoint_rows() {
  // The descriptors follow the order of the C++ parameters, because a function pointer carries no
  // parameter names. In restore_file_from_checkpoint both arguments are strings, so swapping their
  // descriptors would still compile and pass the file path as the checkpoint id. The braced list
  // copies its elements into the vector, so a row must stay copyable.
  return {
      // The store.
      command("create_checkpoint", Mode::Sync, commands::create_checkpoint, state_param, arg<std::string>("trigger"),
              optional_arg<std::string>("description")),
      command("get_all_checkpoints", Mode::Sync, commands::get_all_checkpoints, state_param),
      command("get_checkpoint_by_id", Mode::Sync, commands::get_checkpoint_by_id, state_param,
              arg<std::string>("checkpointId")),
      command("get_baseline_checkpoint_id", Mode::Sync, commands::get_baseline_checkpoint_id, state_param),

      // Comparisons.
      command("get_checkpoint_diff", Mode::Sync, commands::get_checkpoint_diff, state_param,
              arg<std::string>("checkpointId")),
      command("get_uncheckpointed_changes", Mode::Sync, commands::get_uncheckpointed_changes, state_param),

      // Restores and their log.
      command("restore_file_from_checkpoint", Mode::Sync, commands::restore_file_from_checkpoint, state_param,
              arg<std::string>("checkpointId"), arg<std::string>("filePath")),
      command("log_restore_event", Mode::Sync, commands::log_restore_event, state_param,
              arg<std::string>("checkpointId"), arg<std::vector<std::string>>("filesRestored")),
      command("get_restore_events", Mode::Sync, commands::get_restore_events, state_param),
      command("restore_to_checkpoint", Mode::Sync, commands::restore_to_checkpoint, state_param,
              arg<std::string>("checkpointId")),

      // Statistics and pruning.
      command("get_checkpoint_stats", Mode::Sync, commands::get_checkpoint_stats, state_param),
      command("prune_checkpoints_manual", Mode::Sync, commands::prune_checkpoints_manual, state_param),
  };
}

}  // namespace run
