#pragma once

// The desktop's Trash, as GIO keeps it (the freedesktop layout): an item
// on the home folder's file system goes to $XDG_DATA_HOME/Trash, with its
// original path recorded beside it, from where the file manager can put it
// back; an item on another file system goes to that file system's own
// Trash folder where one is allowed.
//
// GLib reads HOME and XDG_DATA_HOME once per process; a test that points
// them elsewhere runs the core in a child.

#include <filesystem>

#include "util/result.h"

namespace platform {

//! Moves the item at `path` (an absolute path) to the Trash. The path is
//! taken as it stands: a symbolic link as its last component goes itself,
//! and ".." components are resolved by their text, so the caller passes a
//! canonical folder joined with the item's name. The error is the system's
//! description, such as "Trashing on system internal mounts is not
//! supported".
[[nodiscard]] util::Status move_to_trash(const std::filesystem::path& path);

}  // namespace platform
