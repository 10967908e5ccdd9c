#include "commands/import.h"

#include "commands/root.h"
#include "project/path_safety.h"
#include "state/app_state.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/path_parts.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace commands {
namespace {

constexpr int MAX_DUPLICATES = 999;
constexpr std::size_t COPY_CHUNK = 1 << 20;

using DeviceInode = std::pair<dev_t, ino_t>;

// The last whole component of a path: "a/Assets/" has "Assets"; "/" and a
// path ending in ".." have none.
std::optional<std::string> last_name(const fs::path& path) {
  auto parts = util::path_parts(path.native());
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

// "report.pdf" is "report" and "pdf", "archive.tar.gz" is "archive.tar" and
// "gz"; "README" and ".env" have no extension.
std::pair<std::string, std::string> stem_and_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string numbered(const std::string& stem, int n, const std::string& extension) {
  std::string name = stem + " (" + std::to_string(n) + ")";
  if (!extension.empty()) name += "." + extension;
  return name;
}

// Copies the whole of `from` into `to`: in the kernel where it can, by
// reads and writes where it refuses. 0, or the errno of the failure.
int copy_content(int from, int to) {
  bool in_kernel = true;
  std::vector<char> buffer;
  for (;;) {
    if (in_kernel) {
      ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, COPY_CHUNK, 0);
      if (copied > 0) continue;
      if (copied == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) return errno;
      in_kernel = false;
      buffer.resize(COPY_CHUNK);
    }
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t done = 0; done < got;) {
      ssize_t written = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return errno;
      done += written;
    }
  }
}

std::unexpected<std::string> copy_failed(int error) {
  return util::fail("Failed to copy file: " + util::os_error_text(error));
}

// Creates the first free name for a new copy, never through a link or over
// anything: a name taken meanwhile moves on to the next number.
util::Result<std::pair<util::UniqueFd, std::string>> create_candidate(const fs::path& source,
                                                                    const ImportFolder& folder, mode_t mode) {
  auto name = last_name(source);
  if (!name) return util::fail("Invalid source file name");
  auto [stem, extension] = stem_and_extension(util::decode_utf8_lossy(*name));
  for (int n = 0; n <= MAX_DUPLICATES; ++n) {
    std::string candidate = n == 0 ? *name : numbered(stem, n, extension);
    if (folder.before_create) folder.before_create(candidate);
    int fd = ::openat(folder.fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{util::UniqueFd(fd), candidate};
    if (errno != EEXIST) return util::fail("Failed to copy file: " + util::os_error_text(errno));
  }
  return util::fail("Too many duplicate files");
}

// Copies the file open at `input` (opened O_NONBLOCK, so that a FIFO
// cannot block) into `folder` under the name of `source`.
util::Result<std::string> copy_opened(int input, const fs::path& source, const ImportFolder& folder) {
  struct stat info{};
  if (::fstat(input, &info) != 0) return copy_failed(errno);
  if (!S_ISREG(info.st_mode)) return util::fail("Failed to copy file: Not a regular file");
  ::fcntl(input, F_SETFL, 0);

  auto [output, name] = TRY(create_candidate(source, folder, info.st_mode & 0777));
  int error = copy_content(input, output.get());
  if (error == 0) error = ::fchmod(output.get(), info.st_mode & 0777) == 0 ? 0 : errno;
  if (error != 0) {
    // No truncated copy stays behind under a good name.
    ::unlinkat(folder.fd, name.c_str(), 0);
    return copy_failed(error);
  }
  return (folder.path / name).string();
}

// The folders from `folder` up to "/", so that a bind mount of any of them
// inside it is not walked again.
std::set<DeviceInode> ancestors_of(const fs::path& folder) {
  std::set<DeviceInode> ancestors;
  std::error_code error;
  fs::path current = fs::canonical(folder, error);
  if (error) return ancestors;
  for (;;) {
    struct stat info{};
    if (::stat(current.c_str(), &info) == 0) ancestors.insert({info.st_dev, info.st_ino});
    if (!current.has_relative_path()) break;
    current = current.parent_path();
  }
  return ancestors;
}

util::Status visit_dir(const fs::path& folder, std::set<DeviceInode>& ancestors, FolderContents& found) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return util::fail("Failed to read directory: " + util::os_error_text(errno));
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    // Hidden names (".DS_Store", ".git") are never imported from inside.
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    fs::path path = folder / name;
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      // A folder dropped in may hold a link to anywhere (a home folder, the
      // keys in ~/.ssh): importing it must not copy what the link leads to.
      found.links.push_back(std::move(path));
    } else if (S_ISDIR(info.st_mode)) {
      // Without links a folder cannot lead back up, except through a bind
      // mount.
      DeviceInode id{info.st_dev, info.st_ino};
      if (!ancestors.insert(id).second) continue;
      auto visited = visit_dir(path, ancestors, found);
      ancestors.erase(id);
      TRY_STATUS(visited);
    } else if (S_ISREG(info.st_mode)) {
      // FIFOs, sockets and devices are not files to copy; a FIFO would
      // block the import for good.
      found.files.push_back(std::move(path));
    }
  }
  return {};
}

// Opens, and creates where missing, the folders `relative` below `base`.
util::Result<util::UniqueFd> open_folders(const ImportFolder& base, const fs::path& relative) {
  util::UniqueFd current(::dup(base.fd));
  for (auto part : util::path_parts(relative.native())) {
    std::string name(part);
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return util::fail("Failed to create directory: " + util::os_error_text(errno));
    }
    util::UniqueFd next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return util::fail("Failed to create directory: " + util::os_error_text(errno == ELOOP ? EEXIST : errno));
    current = std::move(next);
  }
  return current;
}

class Import {
 public:
  explicit Import(ImportFolder destination) : m_destination(std::move(destination)) {}

  ImportResult result;

  // A source named directly is followed when it is a link: the user chose
  // it, wherever it leads.
  void source(const std::string& text) {
    struct stat info{};
    if (!util::passable(text) || ::stat(text.c_str(), &info) != 0) {
      result.errors.push_back({text, "File or folder does not exist"});
    } else if (S_ISREG(info.st_mode)) {
      record(text, copy_file_with_rename(text, m_destination));
    } else if (S_ISDIR(info.st_mode)) {
      folder(text);
    } else {
      result.errors.push_back({text, "Not a regular file or folder"});
    }
  }

 private:
  void record(const std::string& reported, util::Result<std::string> copied) {
    if (copied) {
      result.copied.push_back({reported, std::move(*copied)});
    } else {
      result.errors.push_back({reported, std::move(copied).error()});
    }
  }

  void folder(const std::string& text) {
    auto name = last_name(text);
    if (!name) return result.errors.push_back({text, "Invalid folder name"});
    std::string target;
    for (int n = 0; n <= MAX_DUPLICATES && target.empty(); ++n) {
      std::string candidate = n == 0 ? *name : *name + " (" + std::to_string(n) + ")";
      if (::mkdirat(m_destination.fd, candidate.c_str(), 0777) == 0) {
        target = candidate;
      } else if (errno != EEXIST) {
        return result.errors.push_back({text, "Failed to create directory: " + util::os_error_text(errno)});
      }
    }
    if (target.empty()) return result.errors.push_back({text, "Too many duplicate folders"});
    util::UniqueFd target_fd(
        ::openat(m_destination.fd, target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target_fd) {
      return result.errors.push_back({text, "Failed to create directory: " + util::os_error_text(errno)});
    }
    ImportFolder into{target_fd.get(), m_destination.path / target};

    auto found = collect_files_recursive(text);
    if (!found) return result.errors.push_back({text, "Failed to scan folder: " + found.error()});
    // The files are opened beneath the source folder without following any
    // link, so a folder of it swapped for a link after the walk leads
    // nowhere either.
    util::UniqueFd source(::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!source) {
      return result.errors.push_back(
          {text, "Failed to scan folder: Failed to read directory: " + util::os_error_text(errno)});
    }
    auto reported_path = [&](const fs::path& path) { return (fs::path(text) / path.lexically_relative(text)).string(); };
    for (const auto& link : found->links) result.skipped.push_back({reported_path(link), "Symbolic link not followed"});
    if (found->files.empty()) return result.skipped.push_back({text, "Folder is empty (created empty)"});

    // Files of one folder come one after another in the walk: keep its
    // folder open for them.
    fs::path open_relative;
    util::UniqueFd open_parent(::dup(into.fd));
    for (const auto& path : found->files) {
      fs::path relative = path.lexically_relative(text).parent_path();
      std::string reported = reported_path(path);
      if (relative != open_relative) {
        auto parent = open_folders(into, relative);
        if (!parent) {
          result.errors.push_back({reported, parent.error()});
          continue;
        }
        open_parent = std::move(*parent);
        open_relative = relative;
      }
      auto input = project::open_beneath(source.get(), path.lexically_relative(text), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (!input) {
        result.errors.push_back({reported, copy_failed(input.error()).error()});
        continue;
      }
      record(reported, copy_opened(input->get(), path, ImportFolder{open_parent.get(), into.path / relative}));
    }
  }

  ImportFolder m_destination;
};

}  // namespace

util::Result<std::string> copy_file_with_rename(const fs::path& source, const ImportFolder& folder) {
  util::UniqueFd input(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!input) return copy_failed(errno);
  return copy_opened(input.get(), source, folder);
}

util::Result<FolderContents> collect_files_recursive(const fs::path& folder) {
  FolderContents found;
  auto ancestors = ancestors_of(folder);
  TRY_STATUS(visit_dir(folder, ancestors, found));
  return found;
}

util::Result<ImportResult> import_external_files(state::AppState& state, std::vector<std::string> source_paths,
                                                 std::string dest_folder) {
  fs::path root = TRY(current_root(state));
  TRY_STATUS(project::require_no_nul(dest_folder));
  fs::path destination = dest_folder.empty() ? root : project::join_root(root, dest_folder);
  struct stat info{};
  if (::stat(destination.c_str(), &info) != 0) return util::fail("Destination folder does not exist: " + dest_folder);
  fs::path canonical = TRY(project::canonical_path(destination, "Invalid destination"));
  fs::path canonical_root = TRY(project::canonical_path(root, "Invalid root"));
  if (!TRY(project::is_inside_root(canonical, canonical_root))) return util::fail("Destination is outside workspace");

  // Everything after the checks goes through this descriptor, opened
  // beneath the root: a folder swapped for a link meanwhile cannot carry
  // the copies out of the project.
  auto destination_fd = TRY(project::open_beneath_root(root, project::CheckedPath{canonical, canonical_root}, O_PATH | O_DIRECTORY,
                                               {"Destination is outside workspace", "Invalid destination"}));
  Import import(ImportFolder{destination_fd.get(), canonical});
  for (const auto& source : source_paths) import.source(source);
  return std::move(import.result);
}

}  // namespace commands
