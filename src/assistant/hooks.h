#pragma once

// What the project commands tell the assistant connection.

#include <filesystem>
#include <string>

namespace state {
class AppState;
}

namespace assistant {

//! Rewrites the desktop status file at once, so that the MCP server program
//! sees a newly opened project without waiting for the next heartbeat.
//! Failures are not reported; the heartbeat writes the file again.
void write_desktop_status(state::AppState& state);

//! Moves the read record of a file that the user renamed or moved (both
//! paths project-relative, "/"-separated) to its new path. Called once per
//! moved file, also for each file under a moved folder. Failures are not
//! reported: the record only helps the assistant.
void migrate_reads_entry(const std::filesystem::path& root, const std::string& old_path,
                         const std::string& new_path);

//! Makes the pending proposals follow an item that the user renamed or
//! moved: rereads the proposals file, rewrites the paths that name the item
//! (or lie under it, for a folder) and writes the file when any changed.
//! Failures are not reported.
void follow_move_in_proposals(state::AppState& state, const std::string& old_path, const std::string& new_path,
                              bool is_folder);

}  // namespace assistant
