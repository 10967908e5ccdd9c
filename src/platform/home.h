#pragma once

// The user's home folder: $HOME when set and not empty, otherwise the
// password database's entry for the current user. Every path under the home
// data folder comes from here, so tests point HOME at a temporary folder.

#include <filesystem>
#include <optional>

namespace platform {

std::optional<std::filesystem::path> home_dir();

}  // namespace platform
