#pragma once

// The preferences file ~/.tuvek/preferences.json: the pretty form of the
// whole preferences record. The operations that move the record between the
// file and the shared state are members of state::AppState
// (preferences_path, load_preferences, save_preferences); this module reads
// the file for them.

#include <filesystem>
#include <optional>

#include "state/preferences.h"
#include "util/result.h"

namespace state {

//! The record stored at `path`; none when nothing exists there. Errors:
//! "Failed to read preferences: {}", "Failed to parse preferences: {}".
util::Result<std::optional<Preferences>> read_preferences_file(const std::filesystem::path& path);

}  // namespace state
