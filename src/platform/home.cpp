/*
 * Looks for folders in the environment first; home_dir then asks the password database, and
 * xdg_dir builds on home_dir. An empty optional means that no source gave a usable path.
 */
#include "platform/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest; the buffer then gets 16384 bytes.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry still yields 0, with `found` left null, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
  if (auto home = home_dir()) return *home / fallback;
  return std::nullopt;
}

}  // namespace platform
