/*
 * Turns project-relative text into canonical paths on disk and refuses those that end outside the
 * root. Text is screened first, then joined to the root, then canonicalised, and the result is
 * compared with the canonical root by component. Existing items take that whole chain, while a
 * write target has only its parent canonicalised, so the file itself may still be missing. No
 * state is kept between calls: the root is canonicalised afresh for each containment check.
 */
#include "commands/path_safety.h"

#include "state/app_state.h"
#include "util/diagnostics.h"
#include "util/os_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace commands {
namespace {

// Both paths canonical: no ".", "..", links or repeated separators, so a
// component-wise comparison is a prefix test that ends at a separator.
bool lies_within(const fs::path& canonical, const fs::path& canonical_root) {
  const std::string& path = canonical.native();
  const std::string& root = canonical_root.native();
  if (!path.starts_with(root)) return false;
  // With root "/a/proj", the path "/a/proj2" shares the prefix but has '2' at index 7 and is
  // refused. Equal sizes are tested first to keep that index in range; the root "/" already ends
  // at its separator.
  return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

}  // namespace

util::Result<std::string> current_root(state::AppState& state) {
  auto root = state.current_root();
  if (!root) return util::fail("No root path set");
  return std::move(*root);
}

util::Status screen_relative_path(std::string_view relative) {
  if (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) {
    return util::fail("Absolute paths not allowed");
  }
  // Names entered minus names left: "a/../../b" runs 1, 0, -1 and fails here, while "a/../b" stays
  // at 0 or above and is refused further down.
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
    // This is a plain text search, so "a..b" is refused too. A NUL would cut the path short in C
    // calls such as lstat.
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

// An absolute right-hand side replaces the root ("/p" with "/etc" gives "/etc"), hence the
// screening before the join.
fs::path join_root(const fs::path& root, std::string_view relative) { return root / fs::path(relative); }

util::Result<fs::path> canonical_path(const fs::path& path, std::string_view error_prefix) {
  std::error_code error;
  auto canonical = fs::canonical(path, error);
  if (error) return util::fail(std::string(error_prefix) + ": " + util::os_error_text(error));
  return canonical;
}

util::Result<fs::path> resolve_inside_root(const fs::path& root, const fs::path& path) {
  auto canonical = TRY(canonical_path(path, "Invalid path"));
  if (!TRY(is_inside_root(canonical, root))) return util::fail("Path escape attempt detected");
  return canonical;
}

util::Result<fs::path> resolve_project_path(const fs::path& root, std::string_view relative) {
  TRY_STATUS(screen_relative_path(relative));
  return resolve_inside_root(root, join_root(root, relative));
}

util::Result<fs::path> resolve_write_destination(const fs::path& root, const fs::path& target) {
  auto canonical_root = TRY(canonical_path(root, "Invalid root"));
  auto parent = TRY(canonical_path(target.parent_path(), "Invalid parent path"));
  if (!lies_within(parent, canonical_root)) return util::fail("Path escape attempt detected");
  // A missing target is no link either, so a new file takes this branch.
  if (!commands::is_symlink(target)) return parent / target.filename();
  // A link is followed to the file it names, but only inside the project;
  // a link to nothing cannot be judged and is refused too.
  std::error_code error;
  auto destination = fs::canonical(target, error);
  if (error || !lies_within(destination, canonical_root)) {
    return util::fail("Path escapes root directory (symlink detected)");
  }
  return destination;
}

util::Status require_regular_file(const fs::path& path, std::string_view error_prefix, IfMissing if_missing) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    // stat follows links, so a link to nothing also counts as missing here.
    if (errno == ENOENT && if_missing == IfMissing::pass) return {};
    return util::fail(std::string(error_prefix) + ": " + util::os_error_text(errno));
  }
  if (S_ISREG(info.st_mode)) return {};
  // stat succeeded and left no errno to report, so the code is given by hand.
  if (S_ISDIR(info.st_mode)) return util::fail(std::string(error_prefix) + ": " + util::os_error_text(EISDIR));
  return util::fail(std::string(error_prefix) + ": Not a regular file");
}

std::string quoted_path(const fs::path& path) { return util::debug_quoted(path.native()); }

}  // namespace commands
