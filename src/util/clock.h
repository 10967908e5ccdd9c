#pragma once

// The one clock of the core: wall time, monotonic time and sleeping. Every
// wait, retry and age check goes through util::clock(), so tests swap in a
// FakeClock and check timing rules without waiting.

#include <chrono>
#include <mutex>
#include <vector>

namespace util {

class Clock {
 public:
  virtual ~Clock() = default;
  //! Wall-clock time, comparable with file modification times.
  virtual std::chrono::system_clock::time_point wall_now() = 0;
  //! Time that never goes back; for measuring waits.
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

//! The system's clocks and a real sleep.
class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall_now() override;
  std::chrono::steady_clock::time_point monotonic_now() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

//! A clock for tests: time stands still until someone sleeps or calls
//! advance(), and every sleep is recorded. Safe to share between threads.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::now());

  std::chrono::system_clock::time_point wall_now() override;
  std::chrono::steady_clock::time_point monotonic_now() override;
  //! Returns at once, having moved both times forward by `duration`.
  void sleep_for(std::chrono::nanoseconds duration) override;

  void advance(std::chrono::nanoseconds duration);
  std::vector<std::chrono::nanoseconds> sleeps() const;

 private:
  mutable std::mutex m_mutex;
  std::chrono::system_clock::time_point m_wall;
  std::chrono::steady_clock::time_point m_monotonic;
  std::vector<std::chrono::nanoseconds> m_sleeps;
};

//! The clock in force: a RealClock unless a ScopedClock has replaced it.
Clock& clock();

//! Puts `replacement` in force for its own lifetime (tests only; not nested
//! across threads).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& replacement);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* m_previous;
};

}  // namespace util
