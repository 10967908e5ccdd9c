#include "assistant/hooks.h"

namespace assistant {

// The desktop status file is not written yet; until the heartbeat exists
// there is nothing to refresh.
void write_desktop_status(state::AppState&) {}

}  // namespace assistant
