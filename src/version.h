#pragma once

#include <string_view>

namespace app {

//! The program's version, wherever the program states it: the version
//! command, the desktop status file, the update check, the assistant
//! compatibility check.
inline constexpr std::string_view kVersion = "1.0.5";

}  // namespace app
