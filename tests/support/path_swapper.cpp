#include "support/path_swapper.h"

#include <fcntl.h>
#include <stdio.h>

#include <string>

namespace testing_support {

PathSwapper::PathSwapper(const std::filesystem::path& first, const std::filesystem::path& second)
    : m_thread([this, a = first.string(), b = second.string()] {
        while (!m_stop) {
          if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++m_swaps;
        }
      }) {}

PathSwapper::~PathSwapper() { stop(); }

bool PathSwapper::keep_racing(std::chrono::steady_clock::time_point start, std::chrono::seconds at_least,
                              bool had_a_turn) const {
  const auto spent = std::chrono::steady_clock::now() - start;
  if (spent < at_least) return true;
  return (!had_a_turn || m_swaps == 0) && spent < std::chrono::minutes(1);
}

long PathSwapper::stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  return m_swaps;
}

}  // namespace testing_support
