#include "lib.h"

#include <iostream>

#include "json/value.h"
#include "run/surface.h"
#include "run/table.h"
#include "state/app_state.h"

namespace run {
namespace {

// A list as the start-up line shows it: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::to_compact_text(json::Value(names[i]));
  }
  return out + "]";
}

}  // namespace

std::vector<std::string> start_up(state::AppState& state) {
  std::vector<std::string> cleaned = state::AppState::clean_stale_config_locks();
  if (!cleaned.empty()) {
    std::cerr << "Cleaned stale config locks at startup: " << quoted_list(cleaned) << std::endl;
    state.startup_stale_locks.set(cleaned);
  }
  return cleaned;
}

CommandHandler::CommandHandler(std::shared_ptr<state::AppState> state)
    : m_surface(std::make_unique<CommandSurface>(std::move(state), command_table())) {}

CommandHandler::~CommandHandler() = default;

bool CommandHandler::handle(Call call) { return m_surface->handle(std::move(call)); }

}  // namespace run
