#pragma once

// What the project commands ask of the version history and the checkpoints:
// the checkpoint calls go to the checkpoint store of state::AppState, the
// named-version call to versions::named_versions.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "util/result.h"

namespace state {
class AppState;
}

namespace versions {

//! The id of the open project's baseline checkpoint, or none when the
//! project has no checkpoint yet. The error is the checkpoint index's text.
[[nodiscard]] util::Result<std::optional<std::string>> get_baseline_checkpoint_id(state::AppState& state);

//! Takes a checkpoint of the open project with `trigger` ("manual" or
//! "pre_accept", else "Invalid trigger type: {}") and `description`.
//! Returns the new checkpoint record as JSON, as a command replies with it.
[[nodiscard]] util::Result<json::Value> create_checkpoint(state::AppState& state, std::string_view trigger,
                                                          std::optional<std::string> description);

//! Moves the named versions of a file that was renamed or moved to its new
//! path (both project-relative).
[[nodiscard]] util::Status migrate_named_versions_for_file(const std::filesystem::path& root, std::string_view old_path,
                                                           std::string_view new_path);

}  // namespace versions
