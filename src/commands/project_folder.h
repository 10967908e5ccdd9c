#pragma once

// Renaming the open project's own folder, and every place that remembers
// the project by its path: the configuration, the recent projects and last
// project of the preferences, and the desktop status file.

#include <string>

#include "util/result.h"

namespace state {
class AppState;
}

namespace commands {

//! Renames the project folder within its parent to `new_name` (white space
//! around it dropped) and returns the new path. Errors: "No project is
//! open", "Name cannot be empty", "Invalid folder name", "Name contains
//! invalid characters", "Name cannot contain path separators", "Cannot
//! determine parent directory", "New path contains invalid characters", "A
//! folder named '{}' already exists", "Failed to rename folder: {}", and
//! those of saving the configuration and the preferences.
[[nodiscard]] util::Result<std::string> rename_project_folder(state::AppState& state, std::string new_name);

}  // namespace commands
