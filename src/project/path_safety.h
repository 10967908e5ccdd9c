#pragma once

// Project-relative paths from the front end become paths on disk here and
// nowhere else. Every command that takes such a path goes through these
// checks before it changes anything, so no path can reach outside the open
// project: not an absolute one, not one with "..", not one with a zero byte,
// and not one that leads out through a symbolic link (only canonical paths
// can show that).
//
// The checks judge paths as text, and what they judged can change before it
// is used: a folder of the project swapped for a link to the outside (a
// rename loop does it in microseconds) would redirect a write or a read that
// walks the same path again. So after the checks, what was checked is opened
// again without following any link, and every later step goes through the
// descriptor (the second half of this header):
//   - The root text is opened as a folder in each call, following links (a
//     root the user chose through a link stays allowed). It is never kept
//     across calls, so a project folder moved or replaced meanwhile is not
//     written into.
//   - The checked canonical path, made relative to the canonical root ("."
//     for the root itself), is opened beneath that descriptor with
//     openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). Where the kernel
//     refuses openat2 (ENOSYS on old kernels, EPERM from a seccomp filter)
//     a walk opens one component at a time with O_NOFOLLOW instead. The
//     path is canonical, so any link met on it means a folder was swapped.
//   - A failure with ELOOP or EXDEV (a link or a way out on the path) gives
//     the step's text for a path leaving the project ("Path escape attempt
//     detected" by default); any other gives the step's own text with the
//     system's ("Invalid path: No such file or directory (os error 2)"), so
//     a missing file still reads as not found.
//
// Typical uses: each check returns a CheckedPath (the canonical item and the
// canonical root it was compared with), which the open beneath the root
// takes, so nothing is canonicalised twice:
//   read:    auto file = TRY(check_project_path(root, relative));
//            auto fd = TRY(open_beneath_root(root, file, O_RDONLY | O_NONBLOCK));
//            auto bytes = util::read_fd_bytes(fd.get(), util::FileKinds::RegularOnly);
//   replace: auto destination = TRY(check_write_destination(root, root / relative));
//            auto entry = TRY(open_parent_beneath_root(root, destination));
//            TRY_STATUS(file_locking::atomic_write(entry.folder.get(), entry.name, bytes));
//   create:  auto existing = TRY(check_inside_root(root, nearest_existing_folder));
//            auto folder = TRY(create_folders_beneath_root(root, existing, missing_names));
//   rename:  renameat(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str())
//            with two entries from open_parent_beneath_root; unlinkat and
//            mkdirat likewise.
// A path with a zero byte is refused first (require_no_nul, or the screen).
// project/files.h has the whole project-file reads and writes built on
// these (read_project_file, read_project_file_bytes, write_project_file).

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/unique_fd.h"

namespace project {

//! Refuses a relative path before it is joined to the root, first failing
//! rule deciding: a leading '/' or '\\' ("Absolute paths not allowed"),
//! more ".." than names before them ("Path escapes project root"), any ".."
//! or NUL at all ("Invalid path characters"). "" and "." name the root.
[[nodiscard]] util::Status screen_relative_path(std::string_view relative);

//! Whether a canonical path lies at or below the canonical form of `root`,
//! compared by whole components. Error: "Invalid root: {}".
[[nodiscard]] util::Result<bool> is_inside_root(const std::filesystem::path& canonical,
                                                const std::filesystem::path& root);

//! Whether the path itself (not what it points to) is a symbolic link. A
//! path that is missing or cannot be examined is no link.
bool is_symlink(const std::filesystem::path& path);

//! The root joined with a relative path the way the platform joins paths.
std::filesystem::path join_root(const std::filesystem::path& root, std::string_view relative);

//! The nearest item at or above `path` that exists (links followed): the
//! path itself, else its closest existing ancestor. Where a new item at
//! `path` would be created, so what must lie inside the root before folders
//! are made for it.
std::filesystem::path nearest_existing_path(const std::filesystem::path& path);

//! The canonical form of an existing path, or `error_prefix` + ": {}".
[[nodiscard]] util::Result<std::filesystem::path> canonical_path(const std::filesystem::path& path,
                                                                 std::string_view error_prefix);

//! A path the checks found inside the root: its canonical form, and the
//! canonical root it was compared with. What the opens beneath the root
//! below take.
struct CheckedPath {
  std::filesystem::path canonical;
  std::filesystem::path canonical_root;
};

//! An existing `path`, which must lie inside the root. Errors: "Invalid
//! path: {}", "Invalid root: {}", "Path escape attempt detected".
[[nodiscard]] util::Result<CheckedPath> check_inside_root(const std::filesystem::path& root,
                                                          const std::filesystem::path& path);
//! check_inside_root, the canonical path only.
[[nodiscard]] util::Result<std::filesystem::path> resolve_inside_root(const std::filesystem::path& root,
                                                                      const std::filesystem::path& path);

//! The one way from a project-relative path to an existing item on disk:
//! the screen, the join, then check_inside_root.
[[nodiscard]] util::Result<CheckedPath> check_project_path(const std::filesystem::path& root,
                                                           std::string_view relative);
//! check_project_path, the canonical path only.
[[nodiscard]] util::Result<std::filesystem::path> resolve_project_path(const std::filesystem::path& root,
                                                                       std::string_view relative);

//! The file that a write to `target` (whose parent folder exists) replaces:
//! the canonical parent joined with the name, or, when `target` is a
//! symbolic link, the file it leads to, which must lie inside the root.
//! Errors: "Invalid root: {}", "Invalid parent path: {}", "Path escape
//! attempt detected", "Path escapes root directory (symlink detected)".
[[nodiscard]] util::Result<CheckedPath> check_write_destination(const std::filesystem::path& root,
                                                               const std::filesystem::path& target);
//! check_write_destination, the canonical path only.
[[nodiscard]] util::Result<std::filesystem::path> resolve_write_destination(const std::filesystem::path& root,
                                                                            const std::filesystem::path& target);

enum class IfMissing { fail, pass };

//! Refuses anything but a regular file (links followed) before it is opened:
//! a FIFO would block the command thread, a device would never end. The
//! error is `error_prefix` + ": " and the system's text (a folder gives
//! "Is a directory (os error 21)"), or "Not a regular file" for the rest.
[[nodiscard]] util::Status require_regular_file(const std::filesystem::path& path, std::string_view error_prefix,
                                                IfMissing if_missing);

//! A path in the form the errors quote it: in double quotes, with quotes,
//! backslashes and control characters escaped, bytes that are not UTF-8 as
//! \xNN.
std::string quoted_path(const std::filesystem::path& path);

//! Refuses a path that holds a zero byte, before anything is touched: the
//! system would see only the part before it. For the commands whose paths
//! the screen does not see (it gives "Invalid path characters" itself).
//! Error: "Invalid path".
[[nodiscard]] util::Status require_no_nul(std::string_view path);

// ---- after the checks: opening what was checked, beneath the root ----

//! What a step reports when opening beneath the root fails.
struct BeneathTexts {
  //! A link or a way out on the path (ELOOP, EXDEV): the path left, or
  //! would have left, the project.
  std::string_view escape = "Path escape attempt detected";
  //! Any other failure; ": " and the system's text follow.
  std::string_view failure = "Invalid path";
};

//! The texts of opening the folder that a write replaces a file in.
inline constexpr BeneathTexts PARENT_TEXTS{"Path escape attempt detected", "Invalid parent path"};

//! An open descriptor, or the error number of the failed open.
using OpenResult = std::expected<util::UniqueFd, int>;

//! Opens `relative` below the folder `dir_fd` with `flags` (and `mode` when
//! creating), following no symbolic link on the way, the last component
//! included (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or the walk
//! below where the kernel refuses openat2). A link anywhere on the path
//! gives ELOOP; "..", an absolute path or a mount crossing that leaves the
//! folder gives EXDEV. "." is the folder itself.
OpenResult open_beneath(int dir_fd, const std::filesystem::path& relative, int flags, mode_t mode = 0);

//! The stand-in for openat2: one component at a time with O_NOFOLLOW, each
//! checked not to be a link. Public for its tests; use open_beneath.
OpenResult open_beneath_by_walk(int dir_fd, const std::filesystem::path& relative, int flags, mode_t mode = 0);

//! The root text opened as a folder (O_PATH) for one call, links followed.
//! Error: "Invalid root: {}".
[[nodiscard]] util::Result<util::UniqueFd> open_root(const std::filesystem::path& root);

//! Opens `checked`, an item the checks found inside `root`, beneath the
//! root as described at the top, with `flags` (O_CLOEXEC is added). For a
//! file that must be read whole: O_RDONLY | O_NONBLOCK (a FIFO swapped in
//! cannot block), then util::read_fd_bytes with FileKinds::RegularOnly.
[[nodiscard]] util::Result<util::UniqueFd> open_beneath_root(const std::filesystem::path& root,
                                                             const CheckedPath& checked, int flags,
                                                             const BeneathTexts& texts = {});

//! An entry of the project: the folder that holds it, open (O_PATH, for the
//! *at calls and file_locking::atomic_write), and its name in that folder.
struct EntryBeneathRoot {
  util::UniqueFd folder;
  std::string name;
};

//! The folder that holds `checked` (an item the checks found inside
//! `root`; it need not exist yet), opened beneath the root, and the item's
//! name in it. The root itself lies in no folder of the project:
//! `texts.escape`.
[[nodiscard]] util::Result<EntryBeneathRoot> open_parent_beneath_root(const std::filesystem::path& root,
                                                                      const CheckedPath& checked,
                                                                      const BeneathTexts& texts = PARENT_TEXTS);

//! Creates the folders `missing` (relative, plain names only) below
//! `existing`, a folder the checks found inside `root`: that folder is
//! opened beneath the root, then each name is made with mkdirat (0777
//! before the creation mask) and opened in turn without following a link; a
//! folder that is there already is used as it is. Nothing is created by
//! path, so a link swapped in cannot carry the creation elsewhere. Returns
//! the last folder, open.
//! Errors: `escape` for a link on the way to `existing` or one swapped in
//! for a folder just made, `failure` + ": {}" (a file or a link already
//! standing where a folder is to be made: "File exists (os error 17)", as
//! mkdir reports it).
[[nodiscard]] util::Result<util::UniqueFd> create_folders_beneath_root(
    const std::filesystem::path& root, const CheckedPath& existing, const std::filesystem::path& missing,
    std::string_view escape = "Path escape attempt detected", std::string_view failure = "Failed to create directory");

}  // namespace project
