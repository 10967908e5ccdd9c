#include "assistant/hooks.h"

namespace assistant {

// The desktop status file is not written yet; until the heartbeat exists
// there is nothing to refresh.
void write_desktop_status(state::AppState&) {}

// Read records and proposals do not follow moves yet.
void migrate_reads_entry(const std::filesystem::path&, const std::string&, const std::string&) {}

void follow_move_in_proposals(state::AppState&, const std::string&, const std::string&, bool) {}

}  // namespace assistant
