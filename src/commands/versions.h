#pragma once

// The version commands: the history of one file, the activity feed. Each
// takes the open project's root and passes the version store's error texts
// on unchanged.

#include <cstdint>
#include <optional>
#include <vector>

#include "util/result.h"
#include "versions/types.h"

namespace state {
class AppState;
}

namespace commands {

//! The feed, newest first; only the first `limit` events when given.
[[nodiscard]] util::Result<std::vector<versions::types::ActivityEvent>> get_activity_feed(
    state::AppState& state, std::optional<std::uint64_t> limit);

}  // namespace commands
