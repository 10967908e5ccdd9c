#pragma once

// The desktop's Trash in the freedesktop layout: an item on the home
// folder's file system goes to $XDG_DATA_HOME/Trash; an item on another file
// system to that file system's own Trash at its top folder
// ($topdir/.Trash/$uid where the volume has a shared, sticky .Trash, else
// $topdir/.Trash-$uid). Each records its original path beside it, from
// where the file manager can put it back.
//
// GLib reads HOME and XDG_DATA_HOME once per process; a test that points
// them elsewhere runs the core in a child.

#include <filesystem>
#include <string>

#include "util/result.h"
#include "util/unique_fd.h"

namespace platform {

//! Moves the entry `name` of the folder open as `folder` to the Trash,
//! recording `original` (its absolute path) as where it came from. The
//! entry is renamed from that folder (renameat) into a Trash on its own
//! file system, whose top folder is found from `folder` itself: a folder on
//! the item's path swapped for a link after the caller opened it can send
//! nothing else to the Trash. The error is the system's description, or
//! "Cannot use the Trash of this volume: {}" when the item's file system
//! offers no Trash this user may use.
[[nodiscard]] util::Status move_to_trash_at(int folder, const std::string& name,
                                            const std::filesystem::path& original);

//! A volume's Trash: its "files" and "info" folders, open, and where it
//! lies below the volume's top folder (".Trash/<uid>" or ".Trash-<uid>").
struct VolumeTrash {
  util::UniqueFd files;
  util::UniqueFd info;
  std::string folder;
};

//! The Trash of the volume whose top folder is open as `top`: the shared
//! ".Trash" when it is a real folder (not a link) with the sticky bit, and
//! in it "<uid>"; otherwise ".Trash-<uid>". Folders missing on the way are
//! made (mode 0700); each must be a real folder that this user owns and no
//! one else may write, or the next choice is taken.
[[nodiscard]] util::Result<VolumeTrash> open_volume_trash(int top);

}  // namespace platform
