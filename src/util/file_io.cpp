#include "util/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    // read as the caller expects, a regular file never blocks anyway.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
      bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), limit));
    }
    char buffer[64 * 1024];
    for (;;) {
      ssize_t n = bytes.size() < limit ? ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size())) : 0;
      if (n > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        result = std::move(bytes);
        break;
      } else if (errno != EINTR) {
        result = std::unexpected(FileReadError{Step::Read, os_error_text(errno)});
        break;
      }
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
