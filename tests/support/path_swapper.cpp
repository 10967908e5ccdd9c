/*
 * Exchanges two paths in a loop on its own thread until stopped. The mutex guards the flags and
 * the swap count, and one condition variable serves both directions: the thread announces that it
 * is parked, and resume() or stop() wakes it. The thread runs from construction, and the
 * destructor joins it through stop().
 */
#include "support/path_swapper.h"

#include <fcntl.h>
#include <stdio.h>

#include <string>

namespace testing_support {

PathSwapper::PathSwapper(const std::filesystem::path& first, const std::filesystem::path& second)
    : m_first(first.string()), m_second(second.string()), m_thread([this] {
        for (;;) {
          {
            std::unique_lock lock(m_mutex);
            if (m_paused && !m_stop) {
              m_parked = true;
              m_changed.notify_all();
              m_changed.wait(lock, [&] { return !m_paused || m_stop; });
              m_parked = false;
            }
            if (m_stop) return;
          }
          // Runs without the lock, so other methods need not wait for the file system. A failed
          // exchange is not counted, which keeps the parity right for pause().
          if (::renameat2(AT_FDCWD, m_first.c_str(), AT_FDCWD, m_second.c_str(), RENAME_EXCHANGE) == 0) {
            std::lock_guard lock(m_mutex);
            ++m_swaps;
          }
        }
      }) {}

PathSwapper::~PathSwapper() { stop(); }

bool PathSwapper::keep_racing(std::chrono::steady_clock::time_point start, std::chrono::seconds at_least,
                              bool had_a_turn) const {
  const auto spent = std::chrono::steady_clock::now() - start;
  if (spent < at_least) return true;
  std::lock_guard lock(m_mutex);
  // Past at_least, the race goes on only while one side has had no turn, and for less than a
  // minute in all.
  return (!had_a_turn || m_swaps == 0) && spent < std::chrono::minutes(1);
}

void PathSwapper::pause() {
  std::unique_lock lock(m_mutex);
  // A stopping thread no longer parks, so waiting for m_parked could last forever.
  if (m_stop) return;
  m_paused = true;
  // Once parked, the thread neither renames nor counts, so the exchange below cannot collide with
  // one of its own.
  m_changed.wait(lock, [&] { return m_parked; });
  // After an odd number of exchanges each path holds what the other did.
  if (m_swaps % 2 != 0 &&
      ::renameat2(AT_FDCWD, m_first.c_str(), AT_FDCWD, m_second.c_str(), RENAME_EXCHANGE) == 0) {
    ++m_swaps;
  }
}

void PathSwapper::resume() {
  std::lock_guard lock(m_mutex);
  m_paused = false;
  m_changed.notify_all();
}

long PathSwapper::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_changed.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
  // Read without the lock, as the joined thread can no longer change it.
  return m_swaps;
}

}  // namespace testing_support
