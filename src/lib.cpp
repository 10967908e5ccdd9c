/*
 * Sweeps stale config locks at start-up and forwards calls to a command surface built over the
 * command table.
 */
#include "lib.h"

#include "run/surface.h"
#include "run/table.h"
#include "state/app_state.h"
#include "util/diagnostics.h"

namespace run {

std::vector<std::string> start_up(state::AppState& state) {
  std::vector<std::string> cleaned = state::AppState::clean_stale_config_locks();
  if (!cleaned.empty()) {
    util::print_diagnostic("Cleaned stale config locks at startup: " + util::debug_list(cleaned));
    state.startup_stale_locks.set(cleaned);
  }
  return cleaned;
}

CommandHandler::CommandHandler(std::shared_ptr<state::AppState> state)
    : m_surface(std::make_unique<CommandSurface>(std::move(state), command_table())) {}

// Defined here because unique_ptr needs the complete CommandSurface to delete it, and the header
// only forward-declares that type.
CommandHandler::~CommandHandler() = default;

bool CommandHandler::handle(Call call) { return m_surface->handle(std::move(call)); }

}  // namespace run
