/*
 * Hands a project item to the desktop: the open and reveal commands resolve a path against the
 * project root and refuse one that leads outside it before the platform launcher gets it, while
 * open_url passes its text straight on.
 */
#include "commands/desktop.h"

#include "commands/items.h"
#include "commands/root.h"
#include "platform/launcher.h"
#include "project/path_safety.h"
#include "state/app_state.h"

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace commands {

util::Status open_with_default_app(state::AppState& state, std::string path) {
  fs::path root = TRY(current_root(state));
  TRY_STATUS(project::require_no_nul(path));
  fs::path joined = project::join_root(root, path);
  fs::path file = TRY(project::canonical_path(joined, "Invalid path"));
  fs::path canonical_root = TRY(project::canonical_path(root, "Invalid root path"));
  // Judged on the resolved path, the same one that is opened, so a link in the project that points
  // out of it is refused.
  if (!TRY(project::is_inside_root(file, canonical_root))) return util::fail("Path traversal not allowed");
  if (auto opened = platform::open_file(file); !opened) {
    return util::fail("Failed to open file with default app: " + opened.error());
  }
  return {};
}

util::Status reveal_item_in_file_manager(state::AppState& state, std::string path) {
  fs::path root = TRY(current_root(state));
  // c_str() below ends at the first NUL, so stat would otherwise test a shorter path than the one
  // given.
  TRY_STATUS(project::require_no_nul(path));
  fs::path joined = project::join_root(root, path);
  struct stat info{};
  std::string not_found = "Item not found: " + path;
  // stat follows links, so a link whose target is gone counts as not found.
  if (::stat(joined.c_str(), &info) != 0) return util::fail(not_found);
  auto canonical = project::canonical_path(joined, "");
  if (!canonical) return util::fail(not_found);
  if (!TRY(project::is_inside_root(*canonical, root))) return util::fail("Path traversal not allowed");
  // A link is shown as itself, in the folder where it stands, and that
  // folder must be the project's too.
  auto item = item_by_canonical_parent(joined, "");
  if (!item) return util::fail(not_found);
  // Catches `sub/link` where `sub` leads to an outside folder but `link` points back into the
  // project: its target passed the check above.
  if (!TRY(project::is_inside_root(*item, root))) return util::fail("Path traversal not allowed");
  if (auto revealed = platform::reveal_item(*item); !revealed) {
    return util::fail("Failed to reveal item: " + revealed.error());
  }
  return {};
}

util::Status open_url(std::string url) { return platform::open_url(url); }

}  // namespace commands
