// Background work runs below the priority of the window: a thread lowered
// keeps its lower value, its child processes start with it, and the engine
// helps a background caller with threads of the same low priority while a
// normal caller keeps its own.

#include "platform/priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "engine/thread_pool.h"
#include "platform/spawn.h"

namespace {

// The nice values of the threads that ran the tasks of one parallel_for.
std::set<int> helper_nice_values() {
  std::mutex mutex;
  std::set<int> values;
  engine::parallel_for(256, engine::hardware_threads(), [&](std::int64_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard lock(mutex);
    values.insert(platform::thread_nice_value());
  });
  return values;
}

TEST(BackgroundPriority, ThreadsChildrenAndEngineHelpers) {
  const int own = platform::thread_nice_value();
  if (own >= platform::k_background_nice) GTEST_SKIP() << "the tests already run at nice " << own;
  EXPECT_EQ(helper_nice_values(), std::set<int>{own});

  std::thread([&] {
    engine::run_as_background();
    EXPECT_EQ(platform::thread_nice_value(), platform::k_background_nice);
    auto child = platform::run_and_wait("sh", {"-c", "nice >&2"});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->standard_error, std::to_string(platform::k_background_nice) + "\n");
    EXPECT_EQ(helper_nice_values(), std::set<int>{platform::k_background_nice});
  }).join();

  // The caller's own priority and its helpers are untouched.
  EXPECT_EQ(platform::thread_nice_value(), own);
  EXPECT_EQ(helper_nice_values(), std::set<int>{own});

  // A thread lower already stays lower.
  std::thread([] {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 15), 0);
    platform::lower_thread_priority();
    EXPECT_EQ(platform::thread_nice_value(), 15);
  }).join();
}

}  // namespace
