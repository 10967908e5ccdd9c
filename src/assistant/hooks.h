#pragma once

// What the project commands tell the assistant connection.

namespace state {
class AppState;
}

namespace assistant {

//! Rewrites the desktop status file at once, so that the MCP server program
//! sees a newly opened project without waiting for the next heartbeat.
//! Failures are not reported; the heartbeat writes the file again.
void write_desktop_status(state::AppState& state);

}  // namespace assistant
