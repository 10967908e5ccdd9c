#include "state/data_dir.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace state {

namespace {

namespace fs = std::filesystem;

std::string os_error_text(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer)) + " (os error " + std::to_string(error) + ")";
}

void print_line(std::string line) {
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A path holding a zero byte cannot be passed to the system: it names nothing.
bool passable(const fs::path& path) { return path.native().find('\0') == std::string::npos; }

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat info{};
  if (!passable(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool path_exists(const fs::path& path) { return stat_of(path).has_value(); }

bool is_folder(const fs::path& path) {
  auto info = stat_of(path);
  return info && S_ISDIR(info->st_mode);
}

// Markers that ask the macOS file provider and Time Machine to skip the
// folder. Linux tools ignore them, but a project folder synced to a Mac keeps
// them in the "user." namespace. Best effort: volumes without user
// attributes still get their data folder.
void mark_excluded_from_sync(const fs::path& folder) {
  if (!passable(folder)) return;
  static constexpr std::string_view ignore_value = "1";
  static constexpr std::string_view backup_value = "com.apple.backupd";
  ::setxattr(folder.c_str(), "user.com.apple.fileprovider.ignore#P", ignore_value.data(), ignore_value.size(), 0);
  ::setxattr(folder.c_str(), "user.com.apple.metadata:com_apple_backup_excludeItem", backup_value.data(),
             backup_value.size(), 0);
}

}  // namespace

util::Result<fs::path> ensure_tuvek_dir(const fs::path& root) {
  if (!path_exists(root)) return util::fail("Root path does not exist: " + root.string());
  fs::path data = root / TUVEK_DIR_NAME;
  fs::path old = root / OLD_TUVEK_DIR_NAME;

  if (is_folder(old) && !path_exists(data)) {
    print_line("Migrating " + old.string() + " → " + data.string());
    if (::rename(old.c_str(), data.c_str()) != 0) {
      print_line("Warning: Could not migrate .tuvek directory: " + os_error_text(errno));
      if (!path_exists(data)) print_line("Will create fresh " + std::string(TUVEK_DIR_NAME) + " directory");
    }
  }

  if (!path_exists(data)) {
    std::error_code error;
    fs::create_directories(data, error);
    if (error) {
      return util::fail("Failed to create " + std::string(TUVEK_DIR_NAME) + " directory: " + os_error_text(error.value()));
    }
  }

  mark_excluded_from_sync(data);
  return data;
}

}  // namespace state
