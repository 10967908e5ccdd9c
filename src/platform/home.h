#pragma once

// The user's home folder: $HOME when set and not empty, otherwise the
// password database's entry for the current user. Every path under the home
// data folder comes from here, so tests point HOME at a temporary folder.

#include <filesystem>
#include <optional>

namespace platform {

std::optional<std::filesystem::path> home_dir();

//! A folder of the freedesktop base-directory kind: `variable` when it is
//! set to an absolute path (a relative one is ignored, as the convention
//! says), otherwise `fallback` below the home folder
//! (xdg_dir("XDG_DATA_HOME", ".local/share")).
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback);

}  // namespace platform
