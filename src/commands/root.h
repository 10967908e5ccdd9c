#pragma once

// The open project's root, as every command that works on the project
// starts from it.

#include <string>

#include "util/result.h"

namespace state {
class AppState;
}

namespace commands {

//! A copy of the open project's root text, as it was set.
//! Error: "No root path set".
[[nodiscard]] util::Result<std::string> current_root(state::AppState& state);

}  // namespace commands
