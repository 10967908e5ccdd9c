#pragma once

// Reading a whole file: the one loop the core uses, so every reader handles
// interrupted reads, special files and invalid paths the same way.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/result.h"

namespace util {

//! Why a whole-file read failed: the step, and the system's text
//! ("No such file or directory (os error 2)").
struct FileReadError {
  enum class Step { Open, NotRegular, Read } step;
  std::string text;
};

enum class FileKinds { Any, RegularOnly };

//! The file's bytes. It is opened without blocking, so a FIFO cannot hang
//! the caller; with RegularOnly anything but a regular file is refused with
//! "Not a regular file" before a byte is read.
//! At most `limit` bytes are read when a limit is given.
std::expected<std::string, FileReadError> read_file_bytes(const std::filesystem::path& path,
                                                          FileKinds kinds = FileKinds::Any,
                                                          std::size_t limit = std::string::npos);

//! The same for a file already open (with O_NONBLOCK when a FIFO may be
//! met): the bytes from its current offset to its end, or to at most
//! `max_bytes`. A kind that is refused fails with Step::NotRegular.
std::expected<std::string, FileReadError> read_fd_bytes(int fd, FileKinds kinds = FileKinds::Any,
                                                        std::size_t max_bytes = std::string::npos);

//! read_fd_bytes appending to `out`, up to `max_total` bytes in `out` in
//! all: for a reader that looked at the first bytes before reading on.
std::expected<void, FileReadError> append_fd_bytes(int fd, std::string& out, FileKinds kinds = FileKinds::Any,
                                                   std::size_t max_total = std::string::npos);

//! Reads the file open at `fd` from its start to its end, never more than
//! `piece_size` bytes at a time, handing each piece to `take`: for files too
//! large to hold whole. The first error (the system's text of a failed read,
//! or `take`'s own) ends it.
Status read_fd_in_pieces(int fd, const std::function<Status(std::string_view)>& take,
                         std::size_t piece_size = std::size_t{1} << 20);

//! The file's bytes if they are UTF-8 text; otherwise the system's text, or
//! "stream did not contain valid UTF-8".
Result<std::string> read_utf8_file(const std::filesystem::path& path);

//! Creates a folder with its missing parents. A file standing where a
//! folder should be is reported as the system reports it for mkdir
//! ("File exists"), not as a missing directory.
std::error_code create_directories(const std::filesystem::path& dir);

//! False for a path that holds a zero byte: the system cannot be given it.
bool passable(const std::filesystem::path& path);

}  // namespace util
