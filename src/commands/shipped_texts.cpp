/*
 * Reads the texts shipped in the app's resource folder and finds an icon file for dragging. The
 * text commands share one reader and differ only in path and error prefix. Each call goes to the
 * disk again, as nothing is cached. Every command dereferences the handle, so it must not be null.
 */
#include "commands/shipped_texts.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "app_handle.h"
#include "util/file_io.h"
#include "util/utf8.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

util::Result<std::string> read_resource_text(const AppHandle& app, std::string_view relative,
                                             std::string_view error_prefix) {
  auto text = util::read_utf8_file(app.resource_dir() / relative);
  // Joins prefix and cause, as in "Failed to read license file: " and then the reader's error, so
  // callers pass the prefix without a colon.
  if (!text) return util::fail(std::string(error_prefix) + ": " + text.error());
  return text;
}

// The resource folder may be given relative to the working folder; the
// icon's path is handed to the desktop, which needs it absolute.
fs::path absolute_resource(const AppHandle& app, std::string_view relative) {
  fs::path path = app.resource_dir() / relative;
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  // When the working folder cannot be determined, the path is returned as built instead of
  // throwing.
  return error ? path : absolute;
}

}  // namespace

util::Result<std::string> get_eula_text(std::shared_ptr<AppHandle> app) {
  return read_resource_text(*app, "legal/EULA.md", "Failed to read EULA file");
}

util::Result<std::string> get_privacy_policy_text(std::shared_ptr<AppHandle> app) {
  return read_resource_text(*app, "legal/Privacy_Policy.md", "Failed to read Privacy Policy file");
}

util::Result<std::string> get_license_text(std::shared_ptr<AppHandle> app) {
  return read_resource_text(*app, "LICENSE.md", "Failed to read license file");
}

util::Result<std::string> get_whats_new(std::shared_ptr<AppHandle> app) {
  return read_resource_text(*app, "WHATSNEW.md", "Failed to read WHATSNEW.md");
}

util::Result<std::string> get_drag_icon_path(std::shared_ptr<AppHandle> app) {
  // Order is preference: the second icon is tried only when the first is not found.
  for (std::string_view relative : {"icons/32x32.png", "icons/icon.png"}) {
    const fs::path icon = absolute_resource(*app, relative);
    struct stat info{};
    // stat follows links, so a link whose target is gone counts as missing and the loop moves on.
    if (util::passable(icon) && ::stat(icon.c_str(), &info) == 0) return util::decode_utf8_lossy(icon.native());
  }
  return util::fail("No drag icon found");
}

}  // namespace commands
