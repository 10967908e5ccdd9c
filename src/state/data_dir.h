#pragma once

// The project data folder and the JSON files the core keeps in it.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace state {

//! The project data folder inside the project folder. The ".nosync" suffix
//! keeps file-provider sync away from it.
inline constexpr std::string_view TUVEK_DIR_NAME = ".tuvek.nosync";
//! The data folder's older name, moved to TUVEK_DIR_NAME when found alone.
inline constexpr std::string_view OLD_TUVEK_DIR_NAME = ".tuvek";

//! Returns the project's data folder, creating it (or moving the older
//! folder to its name) when needed, and marks it to be skipped by sync and
//! backup tools.
util::Result<std::filesystem::path> ensure_tuvek_dir(const std::filesystem::path& root);

}  // namespace state
