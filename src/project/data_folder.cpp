#include "project/data_folder.h"

#include "platform/rename.h"
#include "project/path_safety.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace project {
namespace {

constexpr int k_folder_flags = O_PATH | O_DIRECTORY;

// The names of a relative path, each a plain entry name: "." and ".."
// would step outside the entry they name, a zero byte would cut it short.
util::Result<std::vector<std::string>> names_of(std::string_view relative) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view name = relative.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) {
      return util::fail(std::string("Invalid path: ") + util::os_error_text(EINVAL));
    }
    names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

fs::path joined(const fs::path& base, const std::vector<std::string>& names, std::size_t count) {
  fs::path path = base;
  for (std::size_t i = 0; i < count; ++i) path /= names[i];
  return path;
}

std::string relative_text(const std::vector<std::string>& names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '/';
    text += names[i];
  }
  return text;
}

// Each link is named once per run: a cache writer that meets it on every
// save would otherwise fill standard error.
void report_link_once(const fs::path& path) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  if (reported.insert(path.native()).second) util::print_diagnostic(std::string(LINK_NOT_USED) + path.string());
}

// The failure of a step that met a link (ELOOP) somewhere on `names` below
// `folder`: the first link on the way is named, or the whole path when it
// was swapped back before it could be found.
std::string link_error(int folder, const fs::path& base, const std::vector<std::string>& names, std::size_t count) {
  util::UniqueFd walked;
  int at = folder;
  fs::path link = joined(base, names, count);
  for (std::size_t i = 0; i < count; ++i) {
    struct stat info{};
    if (::fstatat(at, names[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(info.st_mode)) {
      link = joined(base, names, i + 1);
      break;
    }
    util::UniqueFd next(::openat(at, names[i].c_str(), k_folder_flags | O_NOFOLLOW | O_CLOEXEC));
    if (!next) break;
    walked = std::move(next);
    at = walked.get();
  }
  report_link_once(link);
  return std::string(LINK_NOT_USED) + link.string();
}

// A failed open's text: the link text for a link on the way, else the system's.
std::string open_error(int error, int folder, const fs::path& base, const std::vector<std::string>& names,
                       std::size_t count) {
  if (error == ELOOP || error == EXDEV) return link_error(folder, base, names, count);
  return util::os_error_text(error);
}

bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

// The folder of the first `count` names below `folder`, opened without
// following a link; made one name at a time when `create` asks for it. An
// empty descriptor (and no error) for a missing folder that was not to be
// made.
util::Result<util::UniqueFd> open_folder_below(int folder, const fs::path& base, const std::vector<std::string>& names,
                                               std::size_t count, Create create) {
  if (count == 0) {
    util::UniqueFd same(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!same) return util::fail(util::os_error_text(errno));
    return same;
  }
  // Nearly always there already: one open finds it.
  auto opened = open_beneath(folder, relative_text(names, count), k_folder_flags);
  if (opened) return std::move(*opened);
  if (!is_missing(opened.error())) return util::fail(open_error(opened.error(), folder, base, names, count));
  if (create == Create::no) return util::UniqueFd();

  util::UniqueFd current;
  int at = folder;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = names[i];
    bool existed = false;
    if (::mkdirat(at, name.c_str(), 0777) != 0) {
      if (errno != EEXIST) return util::fail(util::os_error_text(errno));
      existed = true;
    }
    auto next = open_beneath(at, name, k_folder_flags);
    if (!next) {
      // Something that was there already and is no folder gets mkdir's
      // own answer; a link gets the link text.
      if (next.error() == ELOOP || next.error() == EXDEV) {
        return util::fail(link_error(folder, base, names, i + 1));
      }
      return util::fail(util::os_error_text(existed && next.error() == ENOTDIR ? EEXIST : next.error()));
    }
    current = std::move(*next);
    at = current.get();
  }
  return current;
}

// Markers that ask the macOS file provider and Time Machine to skip the
// folder. Linux tools ignore them, but a project folder synced to a Mac keeps
// them in the "user." namespace. Best effort: volumes without user
// attributes still get their data folder.
void mark_excluded_from_sync(int folder) {
  util::UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable) return;
  static constexpr std::string_view ignore_value = "1";
  static constexpr std::string_view backup_value = "com.apple.backupd";
  ::fsetxattr(readable.get(), "user.com.apple.fileprovider.ignore#P", ignore_value.data(), ignore_value.size(), 0);
  ::fsetxattr(readable.get(), "user.com.apple.metadata:com_apple_backup_excludeItem", backup_value.data(),
              backup_value.size(), 0);
}

util::Result<util::UniqueFd> open_root_folder(const fs::path& root) {
  if (!util::passable(root)) return util::fail("Root path does not exist: " + root.string());
  // Not O_DIRECTORY: a root that is a file exists, and making the data
  // folder in it fails as the system says.
  util::UniqueFd fd(::open(root.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return util::fail("Root path does not exist: " + root.string());
  return fd;
}

// Moves the older data folder to the new name when it is a folder of its
// own (not a link) and nothing at all stands at the new name.
void migrate_old_data_folder(int root, const fs::path& root_path) {
  struct stat info{};
  if (::fstatat(root, std::string(OLD_TUVEK_DIR_NAME).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return;
  }
  if (::fstatat(root, std::string(TUVEK_DIR_NAME).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return;
  const fs::path old_path = root_path / OLD_TUVEK_DIR_NAME;
  const fs::path new_path = root_path / TUVEK_DIR_NAME;
  util::print_diagnostic("Migrating " + old_path.string() + " → " + new_path.string());
  if (int error = platform::rename_no_replace(root, std::string(OLD_TUVEK_DIR_NAME).c_str(), root,
                                              std::string(TUVEK_DIR_NAME).c_str())) {
    util::print_diagnostic("Warning: Could not migrate .tuvek directory: " + util::os_error_text(error));
    if (::fstatat(root, std::string(TUVEK_DIR_NAME).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      util::print_diagnostic("Will create fresh " + std::string(TUVEK_DIR_NAME) + " directory");
    }
  }
}

// Removes the folder `name` of `parent` with all it holds, through
// descriptors only: a link met anywhere is removed as the entry it is.
util::Status remove_tree_at(int parent, const std::string& name) {
  util::UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int error = errno;
    if (error == ENOENT) return {};
    // A file or a link where a folder was: the entry itself goes.
    if (error == ENOTDIR || error == ELOOP) {
      if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return util::fail(util::os_error_text(errno));
      return {};
    }
    return util::fail(util::os_error_text(error));
  }
  int walk_fd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
  DIR* listing = walk_fd >= 0 ? ::fdopendir(walk_fd) : nullptr;
  if (!listing) {
    if (walk_fd >= 0) ::close(walk_fd);
    return util::fail(util::os_error_text(errno));
  }
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info{};
      folder = ::fstatat(fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    entries.emplace_back(std::string(entry_name), folder);
  }
  ::closedir(listing);
  for (const auto& [entry_name, folder] : entries) {
    if (folder) {
      TRY_STATUS(remove_tree_at(fd.get(), entry_name));
    } else if (::unlinkat(fd.get(), entry_name.c_str(), 0) != 0 && errno != ENOENT) {
      return util::fail(util::os_error_text(errno));
    }
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return util::fail(util::os_error_text(errno));
  }
  return {};
}

}  // namespace

util::Result<DataFolder> DataFolder::open(const fs::path& root, Create create) {
  auto root_fd = TRY(open_root_folder(root));
  const std::vector<std::string> names{std::string(TUVEK_DIR_NAME)};
  if (create == Create::yes) migrate_old_data_folder(root_fd.get(), root);
  auto data = open_folder_below(root_fd.get(), root, names, 1, create);
  if (!data) {
    if (data.error().starts_with(LINK_NOT_USED)) return util::fail(std::move(data).error());
    return util::fail("Failed to create " + std::string(TUVEK_DIR_NAME) + " directory: " + data.error());
  }
  if (create == Create::yes) mark_excluded_from_sync(data->get());
  return DataFolder(std::move(*data), root / TUVEK_DIR_NAME);
}

util::Result<DataFolder> DataFolder::project_root(const fs::path& root) {
  return DataFolder(TRY(open_root_folder(root)), root);
}

fs::path DataFolder::path_of(std::string_view relative) const { return m_path / relative; }

util::Result<DataFolder> DataFolder::folder(std::string_view relative, Create create) const {
  auto names = TRY(names_of(relative));
  fs::path path = joined(m_path, names, names.size());
  if (!present()) {
    if (create == Create::yes) return util::fail(util::os_error_text(ENOENT));
    return DataFolder(util::UniqueFd(), std::move(path));
  }
  return DataFolder(TRY(open_folder_below(fd(), m_path, names, names.size(), create)), std::move(path));
}

util::Result<DataFile> DataFolder::file(std::string_view relative, Create create) const {
  auto names = TRY(names_of(relative));
  util::UniqueFd folder;
  if (present()) folder = TRY(open_folder_below(fd(), m_path, names, names.size() - 1, create));
  else if (create == Create::yes) return util::fail(util::os_error_text(ENOENT));
  DataFile file;
  file.at = file_locking::FileAt::in(folder.get(), names.back(), joined(m_path, names, names.size()));
  file.folder = std::move(folder);
  return file;
}

std::optional<struct stat> DataFolder::stat(std::string_view relative) const {
  auto file = this->file(relative, Create::no);
  if (!file || !file->folder) return std::nullopt;
  struct stat info{};
  if (::fstatat(file->folder.get(), file->at.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

util::Result<std::optional<std::string>> DataFolder::read(std::string_view relative, std::size_t max_bytes) const {
  auto file = TRY(this->file(relative, Create::no));
  if (!file.folder) return std::optional<std::string>();
  return read_file(file.at, max_bytes);
}

util::Status DataFolder::write(std::string_view relative, std::string_view bytes) const {
  return write_streamed(relative, [bytes](file_locking::StreamSink& sink) { return sink.write(bytes); });
}

util::Status DataFolder::write_streamed(std::string_view relative,
                                        const std::function<util::Status(file_locking::StreamSink&)>& produce) const {
  auto file = TRY(this->file(relative, Create::yes));
  return file_locking::atomic_write_streamed(file.folder.get(), file.at.name, produce);
}

util::Status DataFolder::sync() const {
  // The folder is held with O_PATH, which fsync refuses: it is opened again.
  util::UniqueFd readable(::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable || ::fsync(readable.get()) != 0) return util::fail(util::os_error_text(errno));
  return {};
}

util::Status DataFolder::remove(std::string_view relative) const {
  auto file = TRY(this->file(relative, Create::no));
  if (!file.folder) return {};
  if (::unlinkat(file.folder.get(), file.at.name.c_str(), 0) != 0 && errno != ENOENT) {
    return util::fail(util::os_error_text(errno));
  }
  return {};
}

util::Status DataFolder::remove_folder(std::string_view relative) const {
  auto file = TRY(this->file(relative, Create::no));
  if (!file.folder) return {};
  if (::unlinkat(file.folder.get(), file.at.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return util::fail(util::os_error_text(errno));
  }
  return {};
}

util::Status DataFolder::remove_tree(std::string_view relative) const {
  auto file = TRY(this->file(relative, Create::no));
  if (!file.folder) return {};
  return remove_tree_at(file.folder.get(), file.at.name);
}

util::Status DataFolder::rename(std::string_view from, std::string_view to, Replace replace) const {
  auto source = TRY(this->file(from, Create::no));
  if (!source.folder) return util::fail(util::os_error_text(ENOENT));
  auto target = TRY(this->file(to, Create::yes));
  const char* from_name = source.at.name.c_str();
  const char* to_name = target.at.name.c_str();
  int error = 0;
  if (replace == Replace::no) {
    error = platform::rename_no_replace(source.folder.get(), from_name, target.folder.get(), to_name);
  } else if (::renameat(source.folder.get(), from_name, target.folder.get(), to_name) != 0) {
    error = errno;
  }
  if (error != 0) return util::fail(util::os_error_text(error));
  return {};
}

util::Result<std::vector<DataEntry>> DataFolder::list(std::string_view relative) const {
  std::vector<DataEntry> entries;
  if (!present()) return entries;
  std::string path = ".";
  std::vector<std::string> names;
  if (!relative.empty()) {
    names = TRY(names_of(relative));
    path = std::string(relative);
  }
  auto opened = open_beneath(fd(), path, O_RDONLY | O_DIRECTORY);
  if (!opened) {
    if (is_missing(opened.error())) return entries;
    return util::fail(open_error(opened.error(), fd(), m_path, names, names.size()));
  }
  DIR* listing = ::fdopendir(opened->get());
  if (!listing) return util::fail(util::os_error_text(errno));
  opened->release();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      int error = errno;
      ::closedir(listing);
      if (error != 0) return util::fail(util::os_error_text(error));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), entry->d_type});
  }
  return entries;
}

util::Result<std::optional<std::string>> read_file(const file_locking::FileAt& file, std::size_t max_bytes) {
  // A file of the data is never read through a link in its place; one
  // named by path is, as its owner chose it.
  int no_follow = file.folder == AT_FDCWD ? 0 : O_NOFOLLOW;
  util::UniqueFd fd(::openat(file.folder, file.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow));
  if (!fd) {
    int error = errno;
    if (is_missing(error)) return std::optional<std::string>();
    if (error == ELOOP && no_follow) {
      report_link_once(file.path);
      return util::fail(std::string(LINK_NOT_USED) + file.path.string());
    }
    return util::fail(util::os_error_text(error));
  }
  auto bytes = util::read_fd_bytes(fd.get(), util::FileKinds::RegularOnly, max_bytes);
  if (!bytes) {
    // A folder opens; reading it is what fails, as the system says.
    struct stat info{};
    if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) return util::fail(util::os_error_text(EISDIR));
    return util::fail(std::move(bytes.error().text));
  }
  return std::optional<std::string>(std::move(*bytes));
}

void clean_orphaned_temp_files(const fs::path& root) {
  // The semantic stores and the checkpoints are replaced whole like every
  // other file: a save cut short leaves a store- or project-sized temporary
  // file there. In the root only the program's own files are looked at: a
  // user's "report.tmp.2024.12" merely looks like a temporary file.
  auto project = DataFolder::project_root(root);
  if (!project) return;
  file_locking::clean_orphaned_temp_files(project->fd(), root, ".tuvek");
  // An accept cut short leaves its journal's temporary file here.
  if (auto staging = project->folder(STAGING_DIR_NAME, Create::no); staging && staging->present()) {
    file_locking::clean_orphaned_temp_files(staging->fd(), staging->path());
  }
  auto data = DataFolder::open(root, Create::no);
  if (!data || !data->present()) return;
  file_locking::clean_orphaned_temp_files(data->fd(), data->path());
  for (std::string_view name : {"semantic", "checkpoints", "unsaved"}) {
    auto folder = data->folder(name, Create::no);
    if (folder && folder->present()) file_locking::clean_orphaned_temp_files(folder->fd(), folder->path());
  }
  // Each process keeps its unsaved texts in a folder of its own below "unsaved".
  if (auto unsaved = data->folder("unsaved", Create::no)) {
    for (const auto& entry : unsaved->list().value_or(std::vector<DataEntry>{})) {
      if (entry.type != DT_DIR && entry.type != DT_UNKNOWN) continue;
      auto owner = unsaved->folder(entry.name, Create::no);
      if (owner && owner->present()) file_locking::clean_orphaned_temp_files(owner->fd(), owner->path());
    }
  }
}

}  // namespace project
