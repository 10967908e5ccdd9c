#pragma once

// The name of the project data folder, on the lowest floor because two
// layers need it: the state that creates and fills the folder, and safe
// storage below it, whose orphan sweep looks inside it. `state` re-exports
// it as state::TUVEK_DIR_NAME.

#include <string_view>

namespace util {

//! The project data folder inside the project folder. The ".nosync" suffix
//! keeps file-provider sync away from it.
inline constexpr std::string_view TUVEK_DIR_NAME = ".tuvek.nosync";

}  // namespace util
