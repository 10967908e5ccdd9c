/*
 * Builds the list of callable commands by joining the rows defined here with those of each
 * subsystem. A row ties a name to a mode, a function and descriptors saying where the function's
 * arguments come from. The result is a plain vector in a fixed order, built anew on each call, in
 * the form that CommandSurface takes.
 */
#include "run/table.h"

#include "commands/files.h"
#include "commands/model.h"
#include "commands/preferences.h"
#include "run/builtin.h"

namespace run {

namespace {

// Each row here is Mode::Sync, so the surface runs these one after another and a slow one delays
// the synchronous calls queued behind it.
std::vector<CommandRow> foundation_rows() {
  // The strings given to arg and optional_arg are part of the contract with the page, as are the
  // command names; renaming one here means renaming it there too.
  return {
      // Answered by the surface itself.
      command("validate_folder_path", Mode::Sync, builtin::validate_folder_path, arg<std::string>("path")),
      command("get_app_version", Mode::Sync, builtin::get_app_version),
      command("get_platform", Mode::Sync, builtin::get_platform),

      // Preferences and the reload of the configuration.
      command("get_preferences", Mode::Sync, commands::get_preferences, state_param),
      command("save_preferences", Mode::Sync, commands::save_preferences, state_param,
              arg<state::PreferencesUpdate>("preferences")),
      command("reload_state", Mode::Sync, commands::reload_state, state_param),

      // Project files: the root, listing, reading and writing.
      command("list_files", Mode::Sync, commands::list_files, state_param, optional_arg<std::string>("subpath")),
      command("list_files_tree", Mode::Sync, commands::list_files_tree, state_param,
              optional_arg<std::string>("subpath"), optional_arg<std::uint32_t>("maxDepth")),
      command("read_file", Mode::Sync, commands::read_file, state_param, arg<std::string>("path")),
      command("write_file", Mode::Sync, commands::write_file, state_param, arg<std::string>("path"),
              arg<std::string>("content")),
      command("get_root_path", Mode::Sync, commands::get_root_path, state_param),
      command("set_root_path", Mode::Sync, commands::set_root_path, state_param, app_param, arg<std::string>("path")),
      command("clear_root_path", Mode::Sync, commands::clear_root_path, state_param),
      command("get_startup_stale_locks", Mode::Sync, commands::get_startup_stale_locks, state_param),
      command("get_absolute_paths", Mode::Sync, commands::get_absolute_paths, state_param,
              arg<std::vector<std::string>>("relativePaths")),
      command("write_file_binary", Mode::Sync, commands::write_file_binary, state_param, arg<std::string>("path"),
              arg<std::vector<std::uint8_t>>("data")),
      command("read_file_binary", Mode::Sync, commands::read_file_binary, state_param, arg<std::string>("path")),

      // Search: the embedding model.
      command("ensure_model_available", Mode::Sync, commands::ensure_model_available, app_param),
  };
}

}  // namespace

// Foundation rows come first, then the parts in the order listed. Names are not compared here; if
// two rows share one, CommandSurface finds the earlier.
std::vector<CommandRow> command_table() {
  std::vector<CommandRow> rows = foundation_rows();
  // The braced list needs functions of one type, so a new subsystem's function takes no arguments
  // and returns a vector of rows. Declaring it in the header is not enough: its commands become
  // callable once it is listed here.
  for (auto part : {project_item_rows, document_rows, version_rows, checkpoint_rows, proposal_rows, assistant_rows,
                    graph_rows, search_rows, application_rows}) {
    // The vector returned by part() lives until the loop ends, so its rows can be moved out.
    for (auto& row : part()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace run
