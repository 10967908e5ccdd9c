#include "commands/project_checks.h"

#include "platform/home.h"
#include "platform/mounts.h"
#include "util/data_dir_name.h"
#include "util/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace fs = std::filesystem;

namespace commands {
namespace {

constexpr std::size_t MAX_FOUND = 5;
constexpr int MAX_DEPTH = 10;
// Build output and dependency folders: large, and never a project of the
// user's own. Hidden folders are passed over as well.
constexpr std::array<std::string_view, 6> SKIPPED_FOLDERS = {"dist",   "venv",        "build",
                                                             "target", "__pycache__", "node_modules"};
constexpr std::string_view LEGACY_DATA_DIR_NAME = ".tuvek";
constexpr std::string_view PROPOSALS_FILE_NAME = ".tuvek_proposals.json";

struct Entry {
  std::string name;
  unsigned char type;
};

// A folder's entries in listing order, "." and ".." left out. Takes the
// descriptor over.
bool list_folder(int fd, std::vector<Entry>& entries) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  entries.clear();
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), entry->d_type});
  }
  ::closedir(dir);
  return true;
}

class NestedScan {
 public:
  NestedProjectScanResult result;

  // Walks the folder open at `fd` (taken over) at `depth`. False when the
  // whole walk is to stop.
  bool walk(int fd, const std::string& relative, int depth) {
    if (full()) {
      ::close(fd);
      return stop();
    }
    std::vector<Entry> entries;
    // The listing is kept open only while it is read: a walk ten folders
    // deep then holds ten descriptors, not ten listings.
    int listing = ::dup(fd);
    if (listing < 0 || !list_folder(listing, entries)) {
      ::close(fd);
      return true;
    }
    if (depth >= 1) {
      bool data_dir =
          has(fd, entries, util::TUVEK_DIR_NAME, S_IFDIR) || has(fd, entries, LEGACY_DATA_DIR_NAME, S_IFDIR);
      bool proposals = has(fd, entries, PROPOSALS_FILE_NAME, S_IFREG);
      if (data_dir || proposals) {
        auto marker = data_dir && proposals ? NestedProjectMarker::Both
                      : data_dir            ? NestedProjectMarker::TuvekDir
                                            : NestedProjectMarker::ProposalsFile;
        result.found_projects.push_back({relative, marker});
        if (full()) result.scan_stopped_early = true;
        ::close(fd);
        return true;
      }
    }
    bool go_on = true;
    for (const auto& entry : entries) {
      if (!is_folder_to_enter(fd, entry)) continue;
      if (full()) {
        go_on = stop();
        break;
      }
      // Below depth 10 nothing is examined.
      if (depth + 1 > MAX_DEPTH) continue;
      int child = ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      if (!walk(child, relative.empty() ? entry.name : relative + "/" + entry.name, depth + 1)) {
        go_on = false;
        break;
      }
    }
    ::close(fd);
    return go_on;
  }

 private:
  bool full() const { return result.found_projects.size() >= MAX_FOUND; }

  bool stop() {
    result.scan_stopped_early = true;
    return false;
  }

  // A marker is seen in the listing; only one listed as a link, or whose
  // type the file system does not report, is looked at (links followed).
  static bool has(int fd, const std::vector<Entry>& entries, std::string_view name, mode_t kind) {
    for (const auto& entry : entries) {
      if (entry.name != name) continue;
      if (entry.type == DT_DIR) return kind == S_IFDIR;
      if (entry.type == DT_REG) return kind == S_IFREG;
      if (entry.type != DT_LNK && entry.type != DT_UNKNOWN) return false;
      struct stat info{};
      return ::fstatat(fd, entry.name.c_str(), &info, 0) == 0 && (info.st_mode & S_IFMT) == kind;
    }
    return false;
  }

  // Folders are entered by their own type: a link to a folder is not.
  static bool is_folder_to_enter(int fd, const Entry& entry) {
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat info{};
      if (::fstatat(fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
      type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR || entry.name.starts_with('.')) return false;
    for (auto skipped : SKIPPED_FOLDERS) {
      if (entry.name == skipped) return false;
    }
    return true;
  }
};

}  // namespace

util::Result<NestedProjectScanResult> scan_for_nested_projects(std::string path) {
  struct stat info{};
  if (!util::passable(path) || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return util::fail("Path does not exist or is not a directory: " + path);
  }
  NestedScan scan;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) scan.walk(fd, "", 0);
  return std::move(scan.result);
}

ProjectStorageInfo check_project_storage(std::string path) {
  ProjectStorageInfo info;
  info.cloud_provider = cloud_detect::detect_cloud_provider(path, platform::home_dir());
  if (util::passable(path)) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    info.is_network_drive = !error && platform::is_network_mount(canonical);
  }
  return info;
}

bool check_icloud_eviction(std::string path) {
  if (!util::passable(path)) return false;
  // The shared files and the data folder all begin with ".tuvek".
  for (const auto& name : cloud_detect::find_evicted_icloud_files(path)) {
    if (name.starts_with(".tuvek")) return true;
  }
  // A data folder that is a link is not the project's: nothing outside is looked at.
  fs::path data_dir = fs::path(path) / util::TUVEK_DIR_NAME;
  struct stat info{};
  return ::lstat(data_dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         !cloud_detect::find_evicted_icloud_files(data_dir).empty();
}

}  // namespace commands
