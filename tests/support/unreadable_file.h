#pragma once

// Makes a regular file that is there fail to be read, also for root (whom
// no permission stops): while alive, a write lease is held on it, so every
// open that may not wait (the program's readers open without blocking)
// fails with "Resource temporarily unavailable". The kernel would end the
// lease by force only after its break time (45 s by default), and the signal
// that tells the holder is ignored meanwhile.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>

namespace testing_support {

class ScopedUnreadableFile {
 public:
  //! `file` must be a regular file open nowhere else.
  explicit ScopedUnreadableFile(const std::filesystem::path& file) {
    m_previous_handler = std::signal(SIGIO, SIG_IGN);
    m_fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (m_fd < 0 || ::fcntl(m_fd, F_SETLEASE, F_WRLCK) != 0) {
      release();
      throw std::runtime_error("no write lease on " + file.string());
    }
  }
  ~ScopedUnreadableFile() { release(); }
  ScopedUnreadableFile(const ScopedUnreadableFile&) = delete;
  ScopedUnreadableFile& operator=(const ScopedUnreadableFile&) = delete;

 private:
  void release() {
    if (m_fd >= 0) {
      ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
      ::close(m_fd);
      m_fd = -1;
    }
    std::signal(SIGIO, m_previous_handler);
  }

  int m_fd = -1;
  void (*m_previous_handler)(int) = SIG_DFL;
};

}  // namespace testing_support
