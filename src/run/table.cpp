#include "run/table.h"

#include "run/builtin.h"

namespace run {

std::vector<CommandRow> command_table() {
  return {
      // Answered by the surface itself.
      command("validate_folder_path", Mode::Sync, builtin::validate_folder_path, arg<std::string>("path")),
      command("get_app_version", Mode::Sync, builtin::get_app_version),
      command("get_platform", Mode::Sync, builtin::get_platform),
  };
}

}  // namespace run
