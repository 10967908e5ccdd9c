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
#include <string>

#include "util/result.h"

namespace platform {

//! Moves the item at `path` (an absolute path) to the Trash. The path is
//! taken as it stands: a symbolic link as its last component goes itself,
//! and ".." components are resolved by their text, so the caller passes a
//! canonical folder joined with the item's name. The error is the system's
//! description, such as "Trashing on system internal mounts is not
//! supported".
[[nodiscard]] util::Status move_to_trash(const std::filesystem::path& path);

//! Moves the entry `name` of the folder open as `folder` to the Trash,
//! recording `original` (its absolute path) as where it came from. On the
//! home Trash's file system the entry is renamed from that folder
//! (renameat), so a folder on its path swapped for a link after the caller
//! opened it cannot send anything else to the Trash; elsewhere the item's
//! own file system's Trash is found by GIO from `original`. Errors as
//! move_to_trash, or the system's description.
[[nodiscard]] util::Status move_to_trash_at(int folder, const std::string& name,
                                            const std::filesystem::path& original);

}  // namespace platform
