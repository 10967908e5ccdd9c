#pragma once

// The image-cache index of the project data folder
// (.tuvek.nosync/image_cache/index.json): cached image data keyed by
// project-relative path under "entries". This program never adds to it; it
// only keeps the keys right when items are renamed or moved. The values
// are carried over as they are.
//
// Every failure is silent: the rename that called for the change has
// already happened. A file that is missing, unreadable, not JSON or without
// an "entries" object is left untouched, and nothing is written when no key
// matched.

#include <filesystem>
#include <string_view>

#include "json/value.h"

namespace commands {

//! Moves the entry of `old_path` to `new_path`, replacing one there.
void migrate_image_cache_entry(const std::filesystem::path& root, std::string_view old_path,
                               std::string_view new_path);

//! Moves every entry under the folder `old_folder` (its path followed by
//! "/") to the same place under `new_folder`, replacing entries there.
void migrate_image_cache_entries_under_prefix(const std::filesystem::path& root, std::string_view old_folder,
                                              std::string_view new_folder);

}  // namespace commands
