/*
 * Renames the open project's folder on disk and carries the new path into the stored state. The
 * new name is trimmed and checked, then joined to the parent of the normalised root. The disk
 * rename comes before any change to the configuration or preferences, so a refused name or failed
 * rename leaves both untouched. After it, the configuration is updated and saved, then the
 * preferences, and the desktop status is written last.
 */
#include "commands/project_folder.h"

#include "assistant/hooks.h"
#include "platform/rename.h"
#include "state/app_state.h"
#include "util/os_error.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace fs = std::filesystem;

namespace commands {
namespace {

// The text without the Unicode white space (no-break and ideographic spaces
// included) at either end.
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    // U8_NEXT sets c below zero on malformed UTF-8; trimming stops there, so broken bytes stay in
    // the name for the later UTF-8 check to refuse.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Expects a trimmed name, so one of blanks alone arrives empty. A NUL is refused because the
// system calls take C strings and would cut the name there.
util::Status check_folder_name(std::string_view name) {
  if (name.empty()) return util::fail("Name cannot be empty");
  if (name == "." || name == "..") return util::fail("Invalid folder name");
  if (name.find('\0') != std::string_view::npos) return util::fail("Name contains invalid characters");
  if (name.find_first_of("/\\") != std::string_view::npos) return util::fail("Name cannot contain path separators");
  return {};
}

// The root without "." components or a trailing separator, so that its
// parent is the folder that holds it.
fs::path folder_path(const std::string& root) {
  // "/a/./b/" normalises to "/a/b/", whose file name is empty, and becomes "/a/b"; without that
  // step the parent would be "/a/b" itself. "/" has no relative path and stays, which the caller
  // refuses.
  fs::path path = fs::path(root).lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// Renames without ever replacing what stands at the target: a folder made
// there after the checks stays. A rename onto the same folder (another
// letter case on a volume that ignores case) must replace.
int rename_folder(const std::string& from, const fs::path& to, bool same_folder) {
  if (!same_folder) return platform::rename_no_replace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

util::Result<std::string> rename_project_folder(state::AppState& state, std::string new_name) {
  auto root = state.current_root();
  if (!root) return util::fail("No project is open");
  std::string name(trim_white_space(new_name));
  TRY_STATUS(check_folder_name(name));

  fs::path folder = folder_path(*root);
  if (!folder.has_relative_path()) return util::fail("Cannot determine parent directory");
  fs::path new_path = folder.parent_path() / name;
  if (util::validate_utf8(new_path.native())) return util::fail("New path contains invalid characters");
  std::string new_root = new_path.string();
  if (new_path == folder) return new_root;

  bool same_folder = false;
  struct stat info{};
  // lstat also sees a dangling link. Such a link has no canonical path, so it counts as a
  // different, existing entry and the rename is refused.
  if (::lstat(new_path.c_str(), &info) == 0) {
    std::error_code target_error;
    std::error_code root_error;
    auto target = fs::canonical(new_path, target_error);
    auto current = fs::canonical(*root, root_error);
    same_folder = !target_error && !root_error && target == current;
    if (!same_folder) return util::fail("A folder named '" + name + "' already exists");
  }
  if (int error = rename_folder(*root, new_path, same_folder)) {
    return util::fail("Failed to rename folder: " + util::os_error_text(error));
  }

  state.config.lock()->root_path = new_root;
  TRY_STATUS(state.save_config());
  {
    // The inner block releases the preferences lock before save_preferences, which takes that
    // mutex itself.
    auto preferences = state.preferences.lock();
    for (auto& recent : preferences->recent_projects) {
      if (recent.path == *root) {
        recent.path = new_root;
        recent.name = name;
      }
    }
    if (preferences->last_project_path == *root) preferences->last_project_path = new_root;
  }
  TRY_STATUS(state.save_preferences());
  assistant::write_desktop_status(state);
  return new_root;
}

}  // namespace commands
