/*
 * Builds the command rows for the MCP status, the desktop status and the extension. Most of them
 * reach methods of the application state through lambdas; the extension rows name free functions
 * that take the application handle instead.
 */
#include "run/table.h"

#include "commands/extension.h"
#include "state/app_state.h"

namespace run {

std::vector<CommandRow> assistant_rows() {
  using state::AppState;
  // Each lambda turns a method call into a callable with one AppState& parameter, which is what
  // the single state_param fills. The desktop status write is the same method that
  // heartbeat_thread repeats, so a change to it affects both.
  return {
      command("get_mcp_status", Mode::Sync, [](AppState& state) { return state.load_mcp_status(); }, state_param),
      command("check_mcp_compatibility", Mode::Sync, [](AppState& state) { return state.check_mcp_compatibility(); },
              state_param),
      command("write_desktop_status", Mode::Sync, [](AppState& state) { return state.write_desktop_status(); },
              state_param),
      command("clear_desktop_status", Mode::Sync, [](AppState& state) { return state.clear_desktop_status(); },
              state_param),
      command("clear_mcp_status", Mode::Sync, [](AppState& state) { return state.clear_mcp_status(); }, state_param),
      command("install_extension", Mode::Sync, commands::install_extension, app_param),
      command("reveal_extension", Mode::Sync, commands::reveal_extension, app_param),
  };
}

}  // namespace run
