#pragma once

// A rename that never replaces what stands at its target. Linux does it in
// one step (renameat2 with RENAME_NOREPLACE), but NFS, SMB and many FUSE
// mounts refuse the flag with EINVAL. There the target is looked at
// (without following a link) and, when nothing stands there, a plain rename
// follows. Between the look and the rename another writer could make the
// name; callers rename into a folder no other writer makes names in (their
// own, under its owner lock), to a name of their own making, or after
// checks of their own. A source can still be renamed away only once.

namespace platform {

//! Renames the entry `from` of the folder `from_folder` to `to` of
//! `to_folder` (AT_FDCWD and paths work as for renameat) without replacing
//! anything there. 0, or the errno: EEXIST when something stands at `to`.
int rename_no_replace(int from_folder, const char* from, int to_folder, const char* to);

//! While alive, the one-step no-replace rename answers EINVAL, as on a file
//! system without it (tests).
class ScopedNoReplaceRenameUnsupported {
 public:
  ScopedNoReplaceRenameUnsupported();
  ~ScopedNoReplaceRenameUnsupported();
  ScopedNoReplaceRenameUnsupported(const ScopedNoReplaceRenameUnsupported&) = delete;
  ScopedNoReplaceRenameUnsupported& operator=(const ScopedNoReplaceRenameUnsupported&) = delete;
};

}  // namespace platform
