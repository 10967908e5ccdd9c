#pragma once

// What the project commands ask of the version history and the checkpoints.
// Until those stores exist, these are stand-ins beside the module; the
// checkpoint store fills them in.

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

//! Takes a checkpoint of the open project with `trigger` ("manual", ...)
//! and `description`. Returns the new checkpoint record as JSON, as a
//! command replies with it.
[[nodiscard]] util::Result<json::Value> create_checkpoint(state::AppState& state, std::string_view trigger,
                                                          std::optional<std::string> description);

}  // namespace versions
