/*
 * Builds the command rows for the items of a project, the checks on a folder, the project folder
 * itself and the hand-over to the desktop. Rows that work on the open project take the application
 * state before the caller's arguments. The others get all they need from the caller, or need
 * nothing.
 */
#include "run/table.h"

#include "commands/desktop.h"
#include "commands/import.h"
#include "commands/items.h"
#include "commands/project_checks.h"
#include "commands/project_folder.h"
#include "commands/starter.h"

namespace run {

std::vector<CommandRow> project_item_rows() {
  // The three folder checks take no state, since they judge a path that need not belong to an open
  // project; open_url and create_starter_project do without it too, the latter having no
  // parameters at all. The project rename receives just the new name beside the state, so the
  // caller does not say which folder is meant. In rename_item the old path comes before the new
  // one, and as both are strings the compiler would not notice an exchange.
  return {
      // Items: folders made, items renamed, moved and put in the Trash.
      command("create_folder", Mode::Sync, commands::create_folder, state_param, arg<std::string>("path")),
      command("rename_item", Mode::Sync, commands::rename_item, state_param, arg<std::string>("oldPath"),
              arg<std::string>("newPath")),
      command("delete_item", Mode::Sync, commands::delete_item, state_param, arg<std::string>("path")),
      command("import_external_files", Mode::Sync, commands::import_external_files, state_param,
              arg<std::vector<std::string>>("sourcePaths"), arg<std::string>("destFolder")),

      // The checks made before a folder is opened.
      command("scan_for_nested_projects", Mode::Sync, commands::scan_for_nested_projects, arg<std::string>("path")),
      command("check_project_storage", Mode::Sync, commands::check_project_storage, arg<std::string>("path")),
      command("check_icloud_eviction", Mode::Sync, commands::check_icloud_eviction, arg<std::string>("path")),

      // The project folder, the starter project and its documents.
      command("rename_project_folder", Mode::Sync, commands::rename_project_folder, state_param,
              arg<std::string>("newName")),
      command("initialize_project_if_needed", Mode::Sync, commands::initialize_project_if_needed, state_param),
      command("restore_onboarding_files", Mode::Sync, commands::restore_onboarding_files, state_param),
      command("create_starter_project", Mode::Sync, commands::create_starter_project),

      // Handing items and addresses to the desktop.
      command("reveal_item_in_file_manager", Mode::Sync, commands::reveal_item_in_file_manager, state_param,
              arg<std::string>("path")),
      command("open_with_default_app", Mode::Sync, commands::open_with_default_app, state_param,
              arg<std::string>("path")),
      command("open_url", Mode::Sync, commands::open_url, arg<std::string>("url")),
  };
}

}  // namespace run
