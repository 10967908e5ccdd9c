#include "state/data_dir.h"

#include "util/clock.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace state {

namespace {

namespace fs = std::filesystem;

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat info{};
  if (!util::passable(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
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
  if (!util::passable(folder)) return;
  static constexpr std::string_view ignore_value = "1";
  static constexpr std::string_view backup_value = "com.apple.backupd";
  ::setxattr(folder.c_str(), "user.com.apple.fileprovider.ignore#P", ignore_value.data(), ignore_value.size(), 0);
  ::setxattr(folder.c_str(), "user.com.apple.metadata:com_apple_backup_excludeItem", backup_value.data(),
             backup_value.size(), 0);
}

// Keeps the corrupt file under `base`, or `base` + ".N" when an earlier
// corruption in the same second already took that name: a backup is never
// overwritten. A hard link keeps the very file; where the file system has no
// hard links, a copy forced to disk stands in.
util::Status keep_backup(const fs::path& path, const fs::path& base) {
  constexpr int max_suffix = 1000;
  for (int suffix = 0; suffix < max_suffix; ++suffix) {
    fs::path candidate = base;
    if (suffix > 0) candidate += "." + std::to_string(suffix);
    if (::link(path.c_str(), candidate.c_str()) == 0) return {};
    if (errno == EEXIST) continue;
    std::error_code error;
    fs::copy_file(path, candidate, fs::copy_options::none, error);
    if (error == std::errc::file_exists) continue;
    if (error) return util::fail(util::os_error_text(error.value()));
    int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && ::fsync(fd) == 0;
    int sync_error = errno;
    if (fd >= 0) ::close(fd);
    if (!synced) return util::fail(util::os_error_text(sync_error));
    return {};
  }
  return util::fail(util::os_error_text(EEXIST));
}

}  // namespace

namespace detail {

util::Result<std::string> read_json_text(const fs::path& path, std::string_view label) {
  auto text = util::read_utf8_file(path);
  if (!text) util::print_diagnostic("Warning: Failed to read " + std::string(label) + ": " + text.error());
  return text;
}

util::Status set_aside_corrupt_file(const fs::path& path, std::string_view label, std::string_view error,
                                    CorruptOriginal original) {
  util::print_diagnostic("Warning: Corrupt " + std::string(label) + " at " + path.string() + " (" + std::string(error) +
             "). Backing up and starting fresh.");
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(util::clock().wall_now().time_since_epoch()).count();
  fs::path base = path;
  base += ".corrupt." + std::to_string(seconds);
  if (auto kept = keep_backup(path, base); !kept) {
    // Without a backup the file itself is the only copy of its content, so
    // it stays; the reader starts from the empty record all the same.
    util::print_diagnostic("Warning: Failed to back up corrupt file: " + kept.error());
    return kept;
  }
  if (original == CorruptOriginal::Remove && ::unlink(path.c_str()) != 0) {
    util::print_diagnostic("Warning: Failed to remove corrupt file: " + util::os_error_text(errno));
  }
  return {};
}

}  // namespace detail

util::Result<fs::path> ensure_tuvek_dir(const fs::path& root) {
  if (!path_exists(root)) return util::fail("Root path does not exist: " + root.string());
  fs::path data = root / TUVEK_DIR_NAME;
  fs::path old = root / OLD_TUVEK_DIR_NAME;

  if (is_folder(old) && !path_exists(data)) {
    util::print_diagnostic("Migrating " + old.string() + " → " + data.string());
    if (::rename(old.c_str(), data.c_str()) != 0) {
      util::print_diagnostic("Warning: Could not migrate .tuvek directory: " + util::os_error_text(errno));
      if (!path_exists(data)) util::print_diagnostic("Will create fresh " + std::string(TUVEK_DIR_NAME) + " directory");
    }
  }

  if (!path_exists(data)) {
    std::error_code error = util::create_directories(data);
    if (error) {
      return util::fail("Failed to create " + std::string(TUVEK_DIR_NAME) +
                        " directory: " + util::os_error_text(error.value()));
    }
  }

  mark_excluded_from_sync(data);
  return data;
}

}  // namespace state
