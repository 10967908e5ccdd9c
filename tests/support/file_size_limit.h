#pragma once

// Makes writes fail part way, also for root: while alive, the process may
// not grow a file beyond `bytes`, and the signal that would end it is
// ignored, so the write reports "File too large" instead.

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace testing_support {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &m_previous) != 0) throw std::runtime_error("getrlimit failed");
    m_previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = m_previous;
    small.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previous_handler);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit m_previous{};
  void (*m_previous_handler)(int) = SIG_DFL;
};

}  // namespace testing_support
