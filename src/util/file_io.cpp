#include "util/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/os_error.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace util {

bool passable(const std::filesystem::path& path) { return path.native().find('\0') == std::string::npos; }

std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path, FileKinds kinds,
                                                          std::size_t limit) {
  if (!passable(path)) return std::unexpected(FileReadError{FileReadError::Step::Open, os_error_text(EINVAL)});
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(FileReadError{FileReadError::Step::Open, os_error_text(errno)});
  return read_fd_bytes(fd.get(), kinds, limit);
}

Status read_fd_in_pieces(int fd, const std::function<Status(std::string_view)>& take, std::size_t piece_size) {
  std::string piece(piece_size, '\0');
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(fd, piece.data(), piece.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) return {};
    offset += got;
    TRY_STATUS(take(std::string_view(piece.data(), static_cast<std::size_t>(got))));
  }
}

std::expected<std::string, FileReadError> read_fd_bytes(int fd, FileKinds kinds, std::size_t max_bytes) {
  std::string bytes;
  if (auto read = append_fd_bytes(fd, bytes, kinds, max_bytes); !read) return std::unexpected(std::move(read.error()));
  return bytes;
}

std::expected<void, FileReadError> append_fd_bytes(int fd, std::string& out, FileKinds kinds, std::size_t max_total) {
  using Step = FileReadError::Step;
  struct stat info{};
  if (::fstat(fd, &info) != 0) return std::unexpected(FileReadError{Step::Read, os_error_text(errno)});
  if (kinds == FileKinds::RegularOnly && !S_ISREG(info.st_mode)) {
    return std::unexpected(FileReadError{Step::NotRegular, "Not a regular file"});
  }
  // Reads block again from here on: a FIFO that was allowed should be read
  // as the caller expects. A regular file never blocks, so it is left be.
  if (!S_ISREG(info.st_mode)) {
    if (int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  // The size is a hint (the file may be growing, or read from an offset);
  // reading goes on to the end either way.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    out.reserve(std::min(std::max(out.size(), static_cast<std::size_t>(info.st_size)), max_total));
  }
  // While the string has room (the size hint), reads go straight into it;
  // otherwise through a buffer, so the read that finds the end of a file of
  // the expected size does not grow the string for nothing, and a stream of
  // unknown length is not read a few bytes at a time.
  char buffer[64 * 1024];
  while (out.size() < max_total) {
    const std::size_t had = out.size();
    const std::size_t spare = std::min(out.capacity() - had, max_total - had);
    ssize_t n = 0;
    int error = 0;
    if (spare >= 4096 || (spare > 0 && spare == max_total - had)) {
      out.resize_and_overwrite(had + spare, [&](char* data, std::size_t) {
        n = ::read(fd, data + had, spare);
        if (n < 0) error = errno;
        return had + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
      });
    } else {
      n = ::read(fd, buffer, std::min(sizeof buffer, max_total - had));
      if (n < 0) error = errno;
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    if (n == 0) break;
    if (n < 0 && error != EINTR) return std::unexpected(FileReadError{Step::Read, os_error_text(error)});
  }
  return {};
}

std::error_code create_directories(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  std::error_code ignored;
  if (error && std::filesystem::exists(dir, ignored) && !std::filesystem::is_directory(dir, ignored)) {
    return std::make_error_code(std::errc::file_exists);
  }
  return error;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(std::move(bytes.error().text));
  if (util::validate_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

}  // namespace util
