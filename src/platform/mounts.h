#pragma once

// Which file system a folder lies on. Linux gives no type name through
// statfs, so the mount table of the process (/proc/self/mountinfo) answers:
// the mount whose mount point is the longest whole-component prefix of the
// path, and that mount's file-system type.

#include <filesystem>

namespace platform {

inline constexpr const char* PROCESS_MOUNT_TABLE = "/proc/self/mountinfo";

//! Whether the canonical path `path` lies on a network file system (nfs,
//! nfs4, cifs, smb3, smbfs, davfs, fuse.sshfs, fuse.gvfsd-fuse) by the
//! mount table in `mountinfo`. The path need not exist; a table that cannot
//! be read, or a path holding a NUL, gives false.
bool is_network_mount(const std::filesystem::path& path,
                      const std::filesystem::path& mountinfo = PROCESS_MOUNT_TABLE);

}  // namespace platform
