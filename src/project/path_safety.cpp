#include "project/path_safety.h"

#include "util/diagnostics.h"
#include "util/os_error.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace project {
namespace {

// Both paths canonical: no ".", "..", links or repeated separators, so a
// component-wise comparison is a prefix test that ends at a separator.
bool lies_within(const fs::path& canonical, const fs::path& canonical_root) {
  const std::string& path = canonical.native();
  const std::string& root = canonical_root.native();
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

// openat2 gives EAGAIN when a rename elsewhere raced with the lookup; the
// answer is to try again, a few times.
constexpr int k_openat2_attempts = 8;

OpenResult open_with_openat2(int dir_fd, const fs::path& relative, int flags, mode_t mode) {
  open_how how{};
  // RESOLVE_NO_SYMLINKS already refuses a link as the last component; with
  // O_PATH, O_NOFOLLOW would instead open the link itself.
  how.flags = static_cast<std::uint64_t>(flags & ~O_NOFOLLOW);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return util::UniqueFd(static_cast<int>(fd));
    if (errno != EAGAIN || attempt + 1 == k_openat2_attempts) return std::unexpected(errno);
  }
}

// Opens one component of a canonical path in `dir_fd`, refusing a link as
// RESOLVE_NO_SYMLINKS does. O_NOFOLLOW alone is not enough: with O_PATH it
// opens the link itself, and with O_DIRECTORY it fails as "not a folder".
OpenResult open_component(int dir_fd, const std::string& name, int flags, mode_t mode) {
  if (name == "..") return std::unexpected(EXDEV);
  util::UniqueFd fd(::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  struct stat info{};
  if (!fd) {
    int error = errno;
    if ((error == ENOTDIR || error == ELOOP) && ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
      return std::unexpected(ELOOP);
    }
    return std::unexpected(error);
  }
  if ((flags & O_PATH) && ::fstat(fd.get(), &info) == 0 && S_ISLNK(info.st_mode)) return std::unexpected(ELOOP);
  return fd;
}

std::string step_error(const BeneathTexts& texts, int error) {
  if (error == ELOOP || error == EXDEV) return std::string(texts.escape);
  return std::string(texts.failure) + ": " + util::os_error_text(error);
}

// The checked path relative to the canonical root it was checked against,
// "." for the root itself.
util::Result<fs::path> relative_to_root(const CheckedPath& checked, std::string_view escape) {
  if (!lies_within(checked.canonical, checked.canonical_root)) return util::fail(std::string(escape));
  // Inside means a prefix that ends at a separator, so the rest is the
  // relative path as it stands.
  std::string_view rest = checked.canonical.native();
  rest.remove_prefix(checked.canonical_root.native().size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest.empty() ? fs::path(".") : fs::path(rest);
}

}  // namespace

util::Status screen_relative_path(std::string_view relative) {
  if (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) {
    return util::fail("Absolute paths not allowed");
  }
  long depth = 0;
  for (std::string_view rest = relative; !rest.empty();) {
    auto slash = rest.find('/');
    auto component = rest.substr(0, slash);
    if (component == "..") {
      if (--depth < 0) return util::fail("Path escapes project root");
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // A ".." that stays inside is still refused: a file that does not exist
  // yet cannot be canonicalised, so the text is all there is to judge.
  if (relative.find("..") != std::string_view::npos || relative.find('\0') != std::string_view::npos) {
    return util::fail("Invalid path characters");
  }
  return {};
}

util::Result<bool> is_inside_root(const fs::path& canonical, const fs::path& root) {
  auto canonical_root = TRY(canonical_path(root, "Invalid root"));
  return lies_within(canonical, canonical_root);
}

bool is_symlink(const fs::path& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

fs::path join_root(const fs::path& root, std::string_view relative) { return root / fs::path(relative); }

fs::path nearest_existing_path(const fs::path& path) {
  fs::path existing = path;
  struct stat info{};
  while (::stat(existing.c_str(), &info) != 0 && existing.has_relative_path()) existing = existing.parent_path();
  return existing;
}

util::Result<fs::path> canonical_path(const fs::path& path, std::string_view error_prefix) {
  std::error_code error;
  auto canonical = fs::canonical(path, error);
  if (error) return util::fail(std::string(error_prefix) + ": " + util::os_error_text(error));
  return canonical;
}

util::Result<CheckedPath> check_inside_root(const fs::path& root, const fs::path& path) {
  auto canonical = TRY(canonical_path(path, "Invalid path"));
  auto canonical_root = TRY(canonical_path(root, "Invalid root"));
  if (!lies_within(canonical, canonical_root)) return util::fail("Path escape attempt detected");
  return CheckedPath{std::move(canonical), std::move(canonical_root)};
}

util::Result<fs::path> resolve_inside_root(const fs::path& root, const fs::path& path) {
  return TRY(check_inside_root(root, path)).canonical;
}

util::Result<CheckedPath> check_project_path(const fs::path& root, std::string_view relative) {
  TRY_STATUS(screen_relative_path(relative));
  return check_inside_root(root, join_root(root, relative));
}

util::Result<fs::path> resolve_project_path(const fs::path& root, std::string_view relative) {
  return TRY(check_project_path(root, relative)).canonical;
}

util::Result<CheckedPath> check_write_destination(const fs::path& root, const fs::path& target) {
  auto canonical_root = TRY(canonical_path(root, "Invalid root"));
  auto parent = TRY(canonical_path(target.parent_path(), "Invalid parent path"));
  if (!lies_within(parent, canonical_root)) return util::fail("Path escape attempt detected");
  if (!project::is_symlink(target)) return CheckedPath{parent / target.filename(), std::move(canonical_root)};
  // A link is followed to the file it names, but only inside the project;
  // a link to nothing cannot be judged and is refused too.
  std::error_code error;
  auto destination = fs::canonical(target, error);
  if (error || !lies_within(destination, canonical_root)) {
    return util::fail("Path escapes root directory (symlink detected)");
  }
  return CheckedPath{std::move(destination), std::move(canonical_root)};
}

util::Result<fs::path> resolve_write_destination(const fs::path& root, const fs::path& target) {
  return TRY(check_write_destination(root, target)).canonical;
}

util::Status require_regular_file(const fs::path& path, std::string_view error_prefix, IfMissing if_missing) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT && if_missing == IfMissing::pass) return {};
    return util::fail(std::string(error_prefix) + ": " + util::os_error_text(errno));
  }
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return util::fail(std::string(error_prefix) + ": " + util::os_error_text(EISDIR));
  return util::fail(std::string(error_prefix) + ": Not a regular file");
}

std::string quoted_path(const fs::path& path) { return util::debug_quoted(path.native()); }

util::Status require_no_nul(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return util::fail("Invalid path");
  return {};
}

// ---- after the checks ----

OpenResult open_beneath(int dir_fd, const fs::path& relative, int flags, mode_t mode) {
  if (relative.is_absolute()) return std::unexpected(EXDEV);
  auto opened = open_with_openat2(dir_fd, relative, flags | O_CLOEXEC, mode);
  if (opened || (opened.error() != ENOSYS && opened.error() != EPERM)) return opened;
  // EPERM may also be the file's own answer (an immutable file opened for
  // writing); the walk then meets it again and reports it.
  return open_beneath_by_walk(dir_fd, relative, flags, mode);
}

OpenResult open_beneath_by_walk(int dir_fd, const fs::path& relative, int flags, mode_t mode) {
  if (relative.is_absolute()) return std::unexpected(EXDEV);
  std::vector<std::string> names;
  for (const auto& component : relative) {
    if (!component.empty() && component != ".") names.push_back(component.native());
  }
  if (names.empty()) return open_component(dir_fd, ".", flags, mode);
  util::UniqueFd folder;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    auto next = open_component(folder ? folder.get() : dir_fd, names[i], O_PATH | O_DIRECTORY, 0);
    if (!next) return next;
    folder = std::move(*next);
  }
  return open_component(folder ? folder.get() : dir_fd, names.back(), flags, mode);
}

util::Result<util::UniqueFd> open_root(const fs::path& root) {
  util::UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return util::fail("Invalid root: " + util::os_error_text(errno));
  return fd;
}

util::Result<util::UniqueFd> open_beneath_root(const fs::path& root, const CheckedPath& checked, int flags,
                                               const BeneathTexts& texts) {
  auto relative = TRY(relative_to_root(checked, texts.escape));
  auto root_fd = TRY(open_root(root));
  auto opened = open_beneath(root_fd.get(), relative, flags);
  if (!opened) return util::fail(step_error(texts, opened.error()));
  return std::move(*opened);
}

util::Result<EntryBeneathRoot> open_parent_beneath_root(const fs::path& root, const CheckedPath& checked,
                                                        const BeneathTexts& texts) {
  auto relative = TRY(relative_to_root(checked, texts.escape));
  if (relative == ".") return util::fail(std::string(texts.escape));
  auto root_fd = TRY(open_root(root));
  auto parent = relative.parent_path();
  auto folder = open_beneath(root_fd.get(), parent.empty() ? fs::path(".") : parent, O_PATH | O_DIRECTORY);
  if (!folder) return util::fail(step_error(texts, folder.error()));
  return EntryBeneathRoot{std::move(*folder), relative.filename().native()};
}

util::Result<util::UniqueFd> create_folders_beneath_root(const fs::path& root, const CheckedPath& existing,
                                                         const fs::path& missing, std::string_view escape,
                                                         std::string_view failure) {
  const BeneathTexts texts{escape, failure};
  auto folder = TRY(open_beneath_root(root, existing, O_PATH | O_DIRECTORY, texts));
  for (const auto& component : missing) {
    const std::string& name = component.native();
    if (name.empty() || name == ".") continue;
    if (name == ".." || name.find('/') != std::string::npos) return util::fail(std::string(escape));
    bool existed = false;
    if (::mkdirat(folder.get(), name.c_str(), 0777) != 0) {
      if (errno != EEXIST) return util::fail(step_error(texts, errno));
      existed = true;
    }
    auto next = open_component(folder.get(), name, O_PATH | O_DIRECTORY, 0);
    if (!next) {
      // Something that was there already and is no folder (a file, a
      // dangling link) gets mkdir's own answer; a link that appears right
      // after our mkdir means the folder was swapped.
      bool in_the_way = existed && (next.error() == ENOTDIR || next.error() == ELOOP);
      return util::fail(step_error(texts, in_the_way ? EEXIST : next.error()));
    }
    folder = std::move(*next);
  }
  return folder;
}

}  // namespace project
