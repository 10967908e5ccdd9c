#pragma once

// Items of the project as wholes: folders made, items moved to the Trash,
// renamed and moved, and handed to the system.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace commands {

//! The path under which an item of the project is handed to the system
//! (the Trash, the file manager): its canonical parent folder joined with
//! its own last name, so that a symbolic link goes as itself, never as what
//! it points to. When the last name is "", "." or "..", the canonical path
//! itself. Error: `error_prefix` + ": {}".
[[nodiscard]] util::Result<std::filesystem::path> item_by_canonical_parent(const std::filesystem::path& joined,
                                                                          std::string_view error_prefix);

}  // namespace commands
