/*
 * Keeps the clock in force behind one atomic pointer: clock() follows it, and ScopedClock
 * exchanges it and later puts the former value back. FakeClock guards its two times and its list
 * of sleeps with one mutex.
 */
#include "util/clock.h"

#include <atomic>
#include <thread>

namespace util {

std::chrono::system_clock::time_point RealClock::wall_now() { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point RealClock::monotonic_now() { return std::chrono::steady_clock::now(); }

void RealClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

FakeClock::FakeClock(std::chrono::system_clock::time_point wall_start) : m_wall(wall_start) {}

std::chrono::system_clock::time_point FakeClock::wall_now() {
  std::lock_guard lock(m_mutex);
  return m_wall;
}

std::chrono::steady_clock::time_point FakeClock::monotonic_now() {
  std::lock_guard lock(m_mutex);
  return m_monotonic;
}

void FakeClock::sleep_for(std::chrono::nanoseconds duration) {
  std::lock_guard lock(m_mutex);
  m_sleeps.push_back(duration);
  // The cast is needed because a clock's tick may be coarser than a nanosecond; it then truncates.
  m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
  m_monotonic += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
}

// Unlike sleep_for(), leaves no entry in m_sleeps.
void FakeClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(m_mutex);
  m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
  m_monotonic += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
  std::lock_guard lock(m_mutex);
  return m_sleeps;
}

namespace {

Clock* real_clock() {
  static RealClock instance;
  return &instance;
}

// A function-local static is set up on first use, so clock() also works during the start-up of
// other static objects.
std::atomic<Clock*>& current_clock() {
  static std::atomic<Clock*> current{real_clock()};
  return current;
}

}  // namespace

Clock& clock() { return *current_clock().load(std::memory_order_acquire); }

// `replacement` must outlive this object, and nested scopes must end in reverse order, or the
// wrong clock is restored.
ScopedClock::ScopedClock(Clock& replacement)
    : m_previous(current_clock().exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() { current_clock().store(m_previous, std::memory_order_release); }

}  // namespace util
