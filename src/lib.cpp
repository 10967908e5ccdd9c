#include "lib.h"

#include "run/surface.h"
#include "run/table.h"

namespace run {

CommandHandler::CommandHandler(std::shared_ptr<state::AppState> state)
    : m_surface(std::make_unique<CommandSurface>(std::move(state), command_table())) {}

CommandHandler::~CommandHandler() = default;

bool CommandHandler::handle(Call call) { return m_surface->handle(std::move(call)); }

}  // namespace run
