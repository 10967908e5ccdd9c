/*
 * Builds the command rows for the versions of single files, for named versions, and for the
 * comparison of the project with its histories. Every row takes the application state first, and
 * none takes the application handle. A version of a file is addressed by the file's path together
 * with a version id, while an existing named version is changed or deleted by its own id alone.
 */
#include "run/table.h"

#include "commands/versions.h"

namespace run {

// The rows are built anew on each call and returned by value, so the caller owns them and no state
// is shared between calls. A new command needs a descriptor for each parameter of its function,
// even one with a default value, because defaults are lost when a function is passed as a value.
std::vector<CommandRow> version_rows() {
  // Optional arguments are told apart by name, so create_file_version can be sent content without
  // a description and the text still lands in the last parameter. In the rows with filePath and
  // versionId the path comes first; both are strings, so a wrong order would go unnoticed by the
  // compiler. The filePath of get_named_versions may be absent, unlike in the other rows that have
  // one. A label is accepted when a named version is created, but update_named_version has no
  // argument for it.
  return {
      // The history of one file.
      command("create_file_version", Mode::Sync, commands::create_file_version, state_param,
              arg<std::string>("filePath"), arg<std::string>("trigger"), optional_arg<std::string>("description"),
              optional_arg<std::string>("content")),
      // Beside whatever else runs: it waits for no lock.
      command("keep_unsaved_text", Mode::Async, commands::keep_unsaved_text, state_param, arg<std::string>("filePath"),
              optional_arg<std::string>("content"), optional_arg<bool>("displaced")),
      command("snapshot_unsaved_texts", Mode::Sync, commands::snapshot_unsaved_texts, state_param),
      command("get_file_versions", Mode::Sync, commands::get_file_versions, state_param, arg<std::string>("filePath"),
              optional_arg<std::uint64_t>("limit")),
      command("get_version_content", Mode::Sync, commands::get_version_content, state_param,
              arg<std::string>("filePath"), arg<std::string>("versionId")),
      command("get_version_before_content", Mode::Sync, commands::get_version_before_content, state_param,
              arg<std::string>("filePath"), arg<std::string>("versionId")),
      command("restore_file_to_version", Mode::Sync, commands::restore_file_to_version, state_param,
              arg<std::string>("filePath"), arg<std::string>("versionId")),
      command("restore_file_to_version_before", Mode::Sync, commands::restore_file_to_version_before, state_param,
              arg<std::string>("filePath"), arg<std::string>("versionId")),
      command("has_file_versions", Mode::Sync, commands::has_file_versions, state_param, arg<std::string>("filePath")),
      command("get_latest_version", Mode::Sync, commands::get_latest_version, state_param,
              arg<std::string>("filePath")),
      command("update_version_description", Mode::Sync, commands::update_version_description, state_param,
              arg<std::string>("filePath"), arg<std::string>("versionId"), optional_arg<std::string>("description")),
      command("delete_file_version", Mode::Sync, commands::delete_file_version, state_param,
              arg<std::string>("filePath"), arg<std::string>("versionId")),

      // Named versions.
      command("create_named_version", Mode::Sync, commands::create_named_version, state_param,
              arg<std::string>("filePath"), arg<std::string>("versionId"), arg<std::string>("name"),
              optional_arg<std::string>("label"), optional_arg<std::string>("color")),
      command("get_named_versions", Mode::Sync, commands::get_named_versions, state_param,
              optional_arg<std::string>("filePath")),
      command("update_named_version", Mode::Sync, commands::update_named_version, state_param, arg<std::string>("id"),
              optional_arg<std::string>("name"), optional_arg<std::string>("color")),
      command("delete_named_version", Mode::Sync, commands::delete_named_version, state_param, arg<std::string>("id")),

      // Pruning and statistics.
      command("get_version_stats", Mode::Sync, commands::get_version_stats, state_param),
      command("prune_versions_manual", Mode::Sync, commands::prune_versions_manual, state_param),

      // The project against its histories, and the activity feed.
      command("get_working_changes", Mode::Sync, commands::get_working_changes, state_param),
      command("get_files_needing_versioning", Mode::Sync, commands::get_files_needing_versioning, state_param),
      command("get_activity_feed", Mode::Sync, commands::get_activity_feed, state_param,
              optional_arg<std::uint64_t>("limit")),
  };
}

}  // namespace run
