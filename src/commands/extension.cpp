/*
 * Finds the extension's file and hands it to the desktop, to be installed or shown. Both entry
 * points begin with extension_path, so a missing file is reported before anything is launched.
 * Installing takes the launcher named in the environment or else the default application, and both
 * ways report a missing assistant by the same code word.
 */
#include "commands/extension.h"

#include "app_handle.h"
#include "platform/launcher.h"
#include "platform/spawn.h"
#include "state/config.h"
#include "util/utf8.h"

#include <cstdlib>
#include <string>

namespace commands {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view EXTENSION_FILE_NAME = "tuvek.mcpb";
// What a launcher prints when the assistant application is not there.
constexpr std::string_view NOT_FOUND_MARKER = "Unable to find application";

// The extension's path as text (bytes that are not UTF-8 replaced), used
// both to test that it exists and to hand it on.
util::Result<std::string> extension_path(const AppHandle& app) {
  std::string path = util::decode_utf8_lossy((app.resource_dir() / EXTENSION_FILE_NAME).native());
  if (!state::exists_following_links(path)) {
    return util::fail("Extension file not found at: " + path +
                      ". Make sure tuvek.mcpb was built before the desktop app.");
  }
  return path;
}

// Returns a view into `text`. Blanks alone give an empty view; without that early return, substr
// would throw on npos.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A non-zero status is sorted by standard error: the marker anywhere in it gives the code word,
// anything else is passed on trimmed. With status 0 standard error is ignored.
util::Status run_launcher(const std::string& launcher, const std::string& path) {
  auto finished = platform::run_and_wait(launcher, {path});
  if (!finished) return util::fail("Failed to open extension: " + finished.error());
  if (finished->status == 0) return {};
  std::string said = util::decode_utf8_lossy(finished->standard_error);
  if (said.find(NOT_FOUND_MARKER) != std::string::npos) return util::fail(std::string(CLAUDE_NOT_INSTALLED));
  return util::fail("Failed to open extension: " + std::string(trimmed(said)));
}

}  // namespace

util::Status install_extension(std::shared_ptr<AppHandle> app) {
  std::string path = TRY(extension_path(*app));
  // A variable set to the empty string counts as unset.
  if (const char* launcher = std::getenv("TUVEK_ASSISTANT_LAUNCHER"); launcher && *launcher) {
    return run_launcher(launcher, path);
  }
  auto opened = platform::open_with_default_for_name(path);
  if (!opened) return util::fail("Failed to open extension: " + opened.error());
  // The error was tested first because only a successful result may be dereferenced; a false value
  // inside it is reported as the missing assistant.
  if (!*opened) return util::fail(std::string(CLAUDE_NOT_INSTALLED));
  return {};
}

util::Status reveal_extension(std::shared_ptr<AppHandle> app) {
  std::string path = TRY(extension_path(*app));
  if (auto revealed = platform::reveal_item(path); !revealed) {
    return util::fail("Failed to reveal extension: " + revealed.error());
  }
  return {};
}

}  // namespace commands
