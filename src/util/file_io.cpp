#include "util/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "util/os_error.h"
#include "util/utf8.h"

namespace util {

bool passable(const std::filesystem::path& path) { return path.native().find('\0') == std::string::npos; }

std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path, FileKinds kinds,
                                                          std::size_t limit) {
  using Step = FileReadError::Step;
  if (!passable(path)) return std::unexpected(FileReadError{Step::Open, os_error_text(EINVAL)});
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(FileReadError{Step::Open, os_error_text(errno)});
  std::string bytes;
  std::expected<std::string, FileReadError> result;
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    result = std::unexpected(FileReadError{Step::Read, os_error_text(errno)});
  } else if (kinds == FileKinds::RegularOnly && !S_ISREG(info.st_mode)) {
    result = std::unexpected(FileReadError{Step::NotRegular, "Not a regular file"});
  } else {
    // Reads block again from here on: a FIFO that was allowed should be
    // read as the caller expects (a regular file never blocks anyway).
    if (!S_ISREG(info.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Straight into the string, sized for the whole file when its size is
    // known, growing when it turns out longer.
    std::size_t expected = S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    std::size_t length = 0;
    std::optional<int> failure;
    for (;;) {
      if (length == bytes.size()) {
        if (length >= limit) break;
        std::size_t grown = std::min(limit, length == 0 && expected > 0 ? expected + 1 : length + std::max<std::size_t>(length, 64 * 1024));
        bytes.resize_and_overwrite(grown, [&](char*, std::size_t size) { return size; });
      }
      ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
      if (n > 0) {
        length += static_cast<std::size_t>(n);
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        failure = errno;
        break;
      }
    }
    if (failure) {
      result = std::unexpected(FileReadError{Step::Read, os_error_text(*failure)});
    } else {
      bytes.resize(length);
      result = std::move(bytes);
    }
  }
  ::close(fd);
  return result;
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
