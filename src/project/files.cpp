#include "project/files.h"

#include "encoding.h"
#include "file_locking.h"
#include "file_types.h"
#include "platform/trash.h"
#include "project/path_safety.h"
#include "util/file_io.h"
#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace fs = std::filesystem;

namespace project {
namespace {

// An existing file of the project opened for reading, by its relative path:
// the checks, then the open beneath the root. Opened without blocking, so a
// FIFO swapped in after the checks cannot hang the command thread.
util::Result<util::UniqueFd> open_project_file(const fs::path& root, std::string_view path) {
  auto file = TRY(check_project_path(root, path));
  return open_beneath_root(root, file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

// Creates the missing folders above a new file, but only when the nearest
// folder that exists lies inside the project: a link inside the project
// must not let us create folders elsewhere. The folders are made beneath
// the root, one at a time, starting from that folder's canonical path.
util::Status create_parent_folders(const fs::path& root, const fs::path& parent) {
  struct stat info{};
  if (::stat(parent.c_str(), &info) == 0) return {};
  fs::path existing = nearest_existing_path(parent);
  CheckedPath checked;
  checked.canonical_root = TRY(canonical_path(root, "Invalid root"));
  checked.canonical = TRY(canonical_path(existing, "Invalid parent path"));
  if (!TRY(is_inside_root(checked.canonical, checked.canonical_root))) return util::fail("Path escape attempt detected");
  TRY(create_folders_beneath_root(root, checked, parent.lexically_relative(existing)));
  return {};
}

// Replaces the entry `name` of the folder opened as `folder` with `bytes`;
// the caller has checked what stands there.
// A failed step of file_locking's replacement, in the text of a project write.
std::unexpected<std::string> write_failure(std::string_view error) {
  return util::fail("Failed to write file: " + std::string(file_locking::failure_reason(error)));
}

util::Status replace_file(int folder, std::string_view name, std::string_view bytes) {
  auto written = file_locking::atomic_write(folder, name, bytes);
  if (!written) return write_failure(written.error());
  return {};
}

// 0 when this user may write `name` in the folder, else why not.
int write_access(int folder, const char* name) {
  return ::faccessat(folder, name, W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Writes all of `bytes` at `offset`; 0, or the error number of the write
// that failed.
int write_all_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return 0;
}

// Reads exactly `size` bytes from the start of the file; none when it
// cannot (no read permission, or the file shrank meanwhile).
std::optional<std::string> read_prefix(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// Writes `bytes` over the existing regular file `name` of the folder where
// it stands, then forces them to disk. Nothing is truncated first: the
// added length is reserved before a byte is written, the bytes about to be
// overwritten are kept, and a write that fails part way (disk full, quota,
// a file-size limit, an I/O error) puts them back and the old length with
// them, so a failed save leaves the old text whole. Never follows a link
// swapped in at the name since the checks, and looks at what it opened
// before it writes.
util::Status write_in_place(int folder, const std::string& name, std::string_view bytes) {
  auto refused = [](std::string reason) { return util::fail("Failed to open file for writing: " + reason); };
  constexpr int k_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  util::UniqueFd fd(::openat(folder, name.c_str(), O_RDWR | k_flags));
  // A file this user may write but not read cannot give its old bytes back;
  // it is still written, only without that safety.
  if (!fd && errno == EACCES) fd.reset(::openat(folder, name.c_str(), O_WRONLY | k_flags));
  if (!fd) return refused(util::os_error_text(errno));
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return refused(util::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return refused("Not a regular file");

  const auto old_size = static_cast<std::size_t>(info.st_size);
  std::optional<std::string> kept = read_prefix(fd.get(), std::min(old_size, bytes.size()));
  auto failed = [](int error) { return util::fail("Failed to write file: " + util::os_error_text(error)); };
  // Puts the file back as it was, as far as the system lets us.
  auto restore = [&] {
    if (kept) (void)write_all_at(fd.get(), *kept, 0);
    (void)::ftruncate(fd.get(), static_cast<off_t>(old_size));
    (void)::fsync(fd.get());
  };
  if (bytes.size() > old_size) {
    // posix_fallocate returns its error rather than setting errno.
    if (int error = ::posix_fallocate(fd.get(), static_cast<off_t>(old_size),
                                      static_cast<off_t>(bytes.size() - old_size));
        error != 0 && error != EOPNOTSUPP && error != EINVAL) {
      restore();
      return failed(error);
    }
  }
  int error = write_all_at(fd.get(), bytes, 0);
  if (error == 0 && bytes.size() < old_size && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) {
    error = errno;
  }
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (error != 0) {
    restore();
    return failed(error);
  }
  if (::close(fd.release()) != 0) return failed(errno);
  return {};
}

// The folder that holds `destination` (resolved and checked inside the
// project), opened beneath the root, once what stands there has been found
// to be a regular file or nothing: a folder swapped for a link after the
// checks makes the write fail instead of landing outside. `open_error`
// prefixes the refusal of a folder or another non-file there.
util::Result<EntryBeneathRoot> open_destination(const fs::path& root, const CheckedPath& destination,
                                                std::string_view open_error) {
  TRY_STATUS(require_regular_file(destination.canonical, open_error, IfMissing::pass));
  return open_parent_beneath_root(root, destination);
}

}  // namespace

util::Result<std::string> read_opened(int fd, std::string_view error_prefix, std::size_t max_bytes,
                                      util::FileKinds kinds) {
  auto bytes = util::read_fd_bytes(fd, kinds, max_bytes);
  if (bytes) return std::move(*bytes);
  // A folder opens; reading it is what fails, as the system says.
  struct stat info{};
  std::string reason = bytes.error().step == util::FileReadError::Step::NotRegular && ::fstat(fd, &info) == 0 &&
                               S_ISDIR(info.st_mode)
                           ? util::os_error_text(EISDIR)
                           : std::move(bytes.error().text);
  return util::fail(std::string(error_prefix) + ": " + reason);
}

util::Result<std::string> read_project_file(const fs::path& root, std::string_view path) {
  if (file_types::get_viewer_type(path) == file_types::ViewerType::text) {
    // The binary test looks at the first bytes only, so a large binary file
    // is refused without being read whole; the rest follows from the same
    // descriptor.
    auto fd = TRY(open_project_file(root, path));
    auto bytes = TRY(read_opened(fd.get(), "Failed to check file: Failed to read file", encoding::BINARY_PROBE_SIZE));
    if (encoding::is_binary_content(bytes)) return util::fail("Cannot open binary file as text");
    bytes += TRY(read_opened(fd.get(), "Failed to read file", std::string::npos, util::FileKinds::Any));
    return encoding::decode_text(std::move(bytes));
  }
  // Markdown is UTF-8 by definition here: a file in another encoding is an
  // error, never a guess that a later save would turn into UTF-8.
  auto fd = TRY(open_project_file(root, path));
  auto bytes = TRY(read_opened(fd.get(), "Failed to read file"));
  if (util::validate_utf8(bytes)) return util::fail("Failed to read file: stream did not contain valid UTF-8");
  return bytes;
}

util::Result<std::vector<std::uint8_t>> read_project_file_bytes(const fs::path& root, std::string_view path) {
  auto fd = TRY(open_project_file(root, path));
  auto bytes = TRY(read_opened(fd.get(), "Failed to read file"));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

BoundedText read_text_bounded(int root_fd, std::string_view path, std::size_t limit) {
  using Kind = BoundedText::Kind;
  auto fd = open_beneath(root_fd, fs::path(path), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!fd) return {fd.error() == ENOENT || fd.error() == ENOTDIR ? Kind::Missing : Kind::Unreadable, {}};
  struct stat info{};
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return {Kind::Unreadable, {}};
  if (static_cast<std::uint64_t>(info.st_size) > limit) return {Kind::Larger, {}};
  // The size is read again as the bytes come: the file may grow meanwhile.
  auto bytes = util::read_fd_bytes(fd->get(), util::FileKinds::RegularOnly, limit == std::string::npos ? limit : limit + 1);
  if (!bytes) return {Kind::Unreadable, {}};
  if (bytes->size() > limit) return {Kind::Larger, {}};
  if (util::validate_utf8(*bytes)) return {Kind::Unreadable, {}};
  return {Kind::Text, std::move(*bytes)};
}

WritePlan choose_write_method(const WriteAccess& access) {
  auto denied = [](int error) { return error == EACCES || error == EROFS; };
  if (access.file == ENOENT) {
    if (denied(access.folder)) return {WriteMethod::refuse, access.folder};
    return {WriteMethod::replace};
  }
  if (denied(access.file)) return {WriteMethod::refuse, access.file};
  if (denied(access.folder)) return {WriteMethod::in_place};
  return {WriteMethod::replace};
}

namespace {

// A write's destination, checked and its folder opened beneath the root,
// and the method the permissions of the file and of its folder give.
struct PreparedWrite {
  EntryBeneathRoot entry;
  WritePlan plan;
};

constexpr std::string_view k_open_error = "Failed to open file for writing";

util::Result<PreparedWrite> prepare_write(const fs::path& root, std::string_view path) {
  TRY_STATUS(screen_relative_path(path));
  // The screen has refused "..", so normalising only drops "." and
  // repeated separators. The root itself ("", ".") has its parent outside
  // the project; anything else left without a name is no file either.
  fs::path relative = fs::path(path).lexically_normal();
  if (relative.empty() || relative == ".") return util::fail("Path escape attempt detected");
  if (!relative.has_filename()) return util::fail("Invalid path");
  fs::path target = root / relative;
  TRY_STATUS(create_parent_folders(root, target.parent_path()));
  auto destination = TRY(check_write_destination(root, target));
  auto entry = TRY(open_destination(root, destination, k_open_error));
  // A rename over the file would replace it whatever its permissions say,
  // so they are asked first, through the folder already open.
  WriteAccess access{write_access(entry.folder.get(), entry.name.c_str()), write_access(entry.folder.get(), ".")};
  WritePlan plan = choose_write_method(access);
  if (plan.method == WriteMethod::refuse) {
    return util::fail(std::string(k_open_error) + ": " + util::os_error_text(plan.error));
  }
  return PreparedWrite{std::move(entry), plan};
}

}  // namespace

util::Status write_project_file(const fs::path& root, std::string_view path, std::string_view content) {
  auto write = TRY(prepare_write(root, path));
  if (write.plan.method == WriteMethod::in_place) return write_in_place(write.entry.folder.get(), write.entry.name, content);
  return replace_file(write.entry.folder.get(), write.entry.name, content);
}

WriteBatch::WriteBatch(fs::path root, std::string token) : m_root(std::move(root)), m_staged(std::move(token)) {}

util::Result<std::optional<std::size_t>> WriteBatch::stage(std::string_view path, std::string_view content) {
  auto write = TRY(prepare_write(m_root, path));
  if (write.plan.method == WriteMethod::in_place) {
    TRY_STATUS(write_in_place(write.entry.folder.get(), write.entry.name, content));
    return std::nullopt;
  }
  auto staged = m_staged.stage(std::move(write.entry.folder), write.entry.name, content);
  if (!staged) return write_failure(staged.error());
  return *staged;
}

util::Status WriteBatch::sync() {
  auto synced = m_staged.sync();
  if (!synced) return write_failure(synced.error());
  return {};
}

util::Status WriteBatch::publish(std::size_t index) {
  auto published = m_staged.publish(index);
  if (!published) return write_failure(published.error());
  return {};
}

util::Status write_binary_file(const std::optional<fs::path>& root, bool picked,
                               const std::string& path, const std::vector<std::uint8_t>& data) {
  TRY_STATUS(require_no_nul(path));
  fs::path target(path);
  fs::path parent = target.parent_path();
  struct stat info{};
  if (::stat(parent.c_str(), &info) != 0) return util::fail("Parent directory does not exist: " + parent.string());
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());

  if (!picked) {
    if (!root) return util::fail("No root path set");
    auto entry = TRY(open_destination(*root, TRY(check_write_destination(*root, target)), "Failed to write file"));
    return replace_file(entry.folder.get(), entry.name, bytes);
  }
  // The user chose this very name in the save dialog: its folder is opened
  // as named, links followed, and a link at the name is written through,
  // as a plain write would.
  fs::path destination = target;
  if (project::is_symlink(target)) destination = TRY(canonical_path(target, "Failed to write file"));
  TRY_STATUS(require_regular_file(destination, "Failed to write file", IfMissing::pass));
  util::UniqueFd folder(::open(destination.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return util::fail("Failed to write file: " + util::os_error_text(errno));
  return replace_file(folder.get(), destination.filename().native(), bytes);
}

util::Status trash_project_item(const fs::path& root, const CheckedPath& item) {
  auto entry = TRY(open_parent_beneath_root(root, item));
  struct stat info{};
  if (::fstatat(entry.folder.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return util::fail("Invalid path: " + util::os_error_text(errno));
  }
  return platform::move_to_trash_at(entry.folder.get(), entry.name, item.canonical);
}

}  // namespace project
