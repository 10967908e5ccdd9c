/*
 * Renames in one kernel step where possible; on EINVAL it looks at the target and then renames
 * plainly. A process-wide count of live scopes can force that second way.
 */
#include "platform/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

// A count, not a flag: with overlapping scopes the one-step rename stays off until the last one
// ends.
std::atomic<int> unsupported_scopes{0};

int rename_in_one_step(int from_folder, const char* from, int to_folder, const char* to) {
  if (unsupported_scopes.load() > 0) return EINVAL;
  return ::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

}  // namespace

int rename_no_replace(int from_folder, const char* from, int to_folder, const char* to) {
  const int error = rename_in_one_step(from_folder, from, to_folder, to);
  if (error != EINVAL) return error;
  struct stat info{};
  if (::fstatat(to_folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  // Only ENOENT shows the name to be free; other errors end the attempt.
  if (errno != ENOENT) return errno;
  return ::renameat(from_folder, from, to_folder, to) == 0 ? 0 : errno;
}

ScopedNoReplaceRenameUnsupported::ScopedNoReplaceRenameUnsupported() { unsupported_scopes.fetch_add(1); }

ScopedNoReplaceRenameUnsupported::~ScopedNoReplaceRenameUnsupported() { unsupported_scopes.fetch_sub(1); }

}  // namespace platform
