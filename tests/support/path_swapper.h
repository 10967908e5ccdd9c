#pragma once

// Race tests: one thread keeps exchanging two paths (renameat2 with
// RENAME_EXCHANGE, so both names always exist), such as a folder of the
// project and a link to a folder outside, while the test works on them.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class PathSwapper {
 public:
  PathSwapper(const std::filesystem::path& first, const std::filesystem::path& second);
  ~PathSwapper();
  PathSwapper(const PathSwapper&) = delete;
  PathSwapper& operator=(const PathSwapper&) = delete;

  //! Whether a race loop that started at `start` goes on: for `at_least`,
  //! then, on a slow machine, until both the loop (`had_a_turn`) and the
  //! swapper have had a turn, within a minute.
  bool keep_racing(std::chrono::steady_clock::time_point start, std::chrono::seconds at_least,
                   bool had_a_turn) const;

  //! Holds the swapping with both paths back where they began, so that an
  //! attempt made meanwhile meets no race: on a busy machine an attempt
  //! that must find the paths still for its whole length may otherwise
  //! never come. `resume` lets the swapping go on (a no-op when not held).
  void pause();
  void resume();

  //! Ends the swapping; the number of exchanges made.
  long stop();

 private:
  std::string m_first;
  std::string m_second;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  bool m_paused = false;
  // Whether the thread waits, with no exchange under way.
  bool m_parked = false;
  long m_swaps = 0;
  std::thread m_thread;
};

}  // namespace testing_support
