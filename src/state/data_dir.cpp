#include "state/data_dir.h"

#include "platform/rename.h"
#include "util/clock.h"
#include "util/diagnostics.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

namespace state {

namespace {

namespace fs = std::filesystem;

// A file of a folder opened beneath the project root is never reached
// through a link in its place; one named by path is, as its owner chose it.
int no_follow(const file_locking::FileAt& file) { return file.folder == AT_FDCWD ? 0 : O_NOFOLLOW; }

// A copy of the file under `backup`, forced to disk: for file systems
// without hard links.
util::Status copy_file(const file_locking::FileAt& file, const std::string& backup) {
  util::UniqueFd from(::openat(file.folder, file.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_follow(file)));
  if (!from) return util::fail(util::os_error_text(errno));
  auto bytes = util::read_fd_bytes(from.get(), util::FileKinds::RegularOnly);
  if (!bytes) return util::fail(bytes.error().text);
  util::UniqueFd to(::openat(file.folder, backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!to) return util::fail(util::os_error_text(errno));
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(to.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return util::fail(util::os_error_text(n < 0 ? errno : EIO));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(to.get()) != 0) return util::fail(util::os_error_text(errno));
  return {};
}

// Keeps the corrupt file under `base`, or `base` + ".N" when an earlier
// corruption in the same second already took that name: a backup is never
// overwritten. A hard link keeps the very file; where the file system has no
// hard links, a copy forced to disk stands in. With `move` the entry itself
// takes the name instead, as it stands (for what is no regular file).
// The backup's name; `linked` tells whether it is the very file.
util::Result<std::string> keep_backup(const file_locking::FileAt& file, const std::string& base, bool move,
                                      bool& linked) {
  linked = false;
  constexpr int max_suffix = 1000;
  for (int suffix = 0; suffix < max_suffix; ++suffix) {
    std::string candidate = base;
    if (suffix > 0) candidate += "." + std::to_string(suffix);
    if (move) {
      // Where the file system cannot refuse a taken name in the rename
      // itself, the name is checked free first: only a writer setting
      // aside this very entry takes such a name, and the entry can be
      // moved away only once.
      const int error = platform::rename_no_replace(file.folder, file.name.c_str(), file.folder, candidate.c_str());
      if (error == 0) return candidate;
      if (error == EEXIST) continue;
      return util::fail(util::os_error_text(error));
    }
    if (::linkat(file.folder, file.name.c_str(), file.folder, candidate.c_str(), 0) == 0) {
      linked = true;
      return candidate;
    }
    int error = errno;
    if (error == EEXIST) continue;
    if (error != EPERM && error != EXDEV && error != EOPNOTSUPP && error != EMLINK) {
      return util::fail(util::os_error_text(error));
    }
    auto copied = copy_file(file, candidate);
    if (copied) return candidate;
    if (copied.error() == util::os_error_text(EEXIST)) continue;
    return util::fail(copied.error());
  }
  return util::fail(util::os_error_text(EEXIST));
}

// Looks at the entry `name` of the file's folder as read_file would reach
// it: a link in the place of a file of an opened folder is the link itself.
bool look_at(const file_locking::FileAt& file, const std::string& name, struct stat& info) {
  return ::fstatat(file.folder, name.c_str(), &info, file.folder == AT_FDCWD ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether two entries of a folder are the same file.
bool same_entry(const file_locking::FileAt& file, const std::string& other) {
  struct stat a{};
  struct stat b{};
  return look_at(file, file.name, a) && look_at(file, other, b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why the entry at the file's name holds no record of anyone's, when it is
// no regular file: a folder, a link, a FIFO, a socket, a device. Such an
// entry is set aside whole, never opened: opening a FIFO may wait for a
// writer, and a device may act on being opened.
std::optional<std::string> not_a_record(const file_locking::FileAt& file) {
  struct stat info{};
  if (!look_at(file, file.name, info) || S_ISREG(info.st_mode)) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return util::os_error_text(EISDIR);
  if (S_ISLNK(info.st_mode)) return "Is a link, not followed";
  return "Not a regular file";
}

}  // namespace

namespace detail {

util::Result<std::string> read_json_text(const fs::path& path, std::string_view label) {
  auto text = util::read_utf8_file(path);
  if (!text) util::print_diagnostic("Warning: Failed to read " + std::string(label) + ": " + text.error());
  return text;
}

util::Result<RecordFile> read_record_file(const file_locking::FileAt& file, std::string_view label,
                                          std::size_t max_bytes) {
  if (auto why = not_a_record(file)) return RecordFile{RecordFile::Kind::Corrupt, std::move(*why)};
  const bool capped = max_bytes != std::string::npos;
  auto read = project::read_file(file, capped ? max_bytes + 1 : max_bytes);
  if (!read) {
    // Put there since the look above: the reading, opened without
    // blocking, refused it.
    if (auto why = not_a_record(file)) return RecordFile{RecordFile::Kind::Corrupt, std::move(*why)};
    util::print_diagnostic("Warning: Failed to read " + std::string(label) + ": " + read.error());
    return util::fail(std::move(read).error());
  }
  if (!*read) return RecordFile{};
  if (capped && (*read)->size() > max_bytes) {
    return RecordFile{RecordFile::Kind::Corrupt, "Larger than " + std::to_string(max_bytes) + " bytes"};
  }
  if (util::validate_utf8(**read)) return RecordFile{RecordFile::Kind::Corrupt, "stream did not contain valid UTF-8"};
  return RecordFile{RecordFile::Kind::Text, std::move(**read)};
}

util::Status set_aside_corrupt_file(const file_locking::FileAt& file, std::string_view label, std::string_view error,
                                    CorruptOriginal original) {
  util::print_diagnostic("Warning: Corrupt " + std::string(label) + " at " + file.path.string() + " (" +
                         std::string(error) + "). Backing up and starting fresh.");
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(util::clock().wall_now().time_since_epoch()).count();
  // What is no regular file is moved to the backup name as it stands: a
  // link stays the link it is, a FIFO is never opened for a copy.
  struct stat info{};
  bool moved = original == CorruptOriginal::Move || (look_at(file, file.name, info) && !S_ISREG(info.st_mode));
  bool linked = false;
  auto kept = keep_backup(file, file.name + ".corrupt." + std::to_string(seconds), moved, linked);
  if (!kept) {
    // Without a backup the file itself is the only copy of its content, so
    // it stays; the reader starts from the empty record all the same.
    util::print_diagnostic("Warning: Failed to back up corrupt file: " + kept.error());
    return util::fail(std::move(kept).error());
  }
  if (moved || original == CorruptOriginal::Keep) return {};
  // A linked backup is the very file: the original goes only while it still
  // is the one at the name, so a fresh file another writer put there stays.
  if (linked && !same_entry(file, *kept)) return {};
  if (::unlinkat(file.folder, file.name.c_str(), 0) != 0) {
    util::print_diagnostic("Warning: Failed to remove corrupt file: " + util::os_error_text(errno));
  }
  return {};
}

std::vector<std::string> missing_folders(const project::DataFolder& folder, std::string_view relative) {
  std::vector<std::string> missing;
  for (auto slash = relative.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = relative.rfind('/', slash - 1)) {
    std::string prefix(relative.substr(0, slash));
    if (folder.stat(prefix)) break;
    missing.push_back(std::move(prefix));
  }
  return missing;
}

util::Status with_record_files(const project::DataFolder& folder, const std::vector<std::string_view>& relatives,
                               const RecordTexts& texts,
                               const std::function<util::Status(const std::vector<file_locking::FileAt>&)>& body) {
  constexpr int k_reopenings = 3;
  for (int reopening = 0;; ++reopening) {
    std::vector<project::DataFile> opened;
    std::vector<file_locking::FileAt> files;
    for (auto relative : relatives) {
      auto file = folder.file(relative, project::Create::yes);
      if (!file) return util::fail(std::string(texts.folder) + ": " + file.error());
      files.push_back(file->at);
      opened.push_back(std::move(*file));
    }
    auto status = body(files);
    // A folder removed while open has no links left.
    bool removed = std::ranges::any_of(opened, [](const project::DataFile& file) {
      struct stat info{};
      return ::fstat(file.folder.get(), &info) == 0 && info.st_nlink == 0;
    });
    if (status || !removed || reopening == k_reopenings) return status;
  }
}

}  // namespace detail

}  // namespace state
