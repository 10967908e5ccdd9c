#pragma once

#include <string_view>

// TUVEK_VERSION comes from the build (the CMake setting of that name).

namespace app {

//! The program's version, wherever the program states it: the version
//! command, the desktop status file, the update check, the assistant
//! compatibility check.
inline constexpr std::string_view kVersion = TUVEK_VERSION;

}  // namespace app
