// Sizing the thread pools: from the CPUs the process may run on (its
// affinity mask, a cgroup quota), not from the machine's count, and
// background work leaves one of them to the window.

#include "util/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <mutex>
#include <set>
#include <thread>

#include "engine/thread_pool.h"
#include "util/parallel.h"

namespace {

TEST(Cpus, QuotasRoundUpAndNoLimitIsNone) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"max 100000\n", std::nullopt},  {"200000 100000\n", 2}, {"150000 100000", 2}, {"50000 100000\n", 1},
      {"100000 100000", 1},            {"", std::nullopt},     {"max", std::nullopt}, {"0 100000", std::nullopt},
      {"abc 100000", std::nullopt},    {"100000 0", std::nullopt},
  };
  for (const auto& [text, cpus] : cases) EXPECT_EQ(util::cpus_of_quota(text), cpus) << text;
}

// A thread held to two CPUs counts two, however many the machine has.
TEST(Cpus, TheAffinityMaskBoundsTheCount) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "needs two CPUs";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &mine)) continue;
    CPU_SET(cpu, &two);
    ++taken;
  }
  int counted = 0;
  std::thread held([&] {
    if (sched_setaffinity(0, sizeof(two), &two) == 0) counted = util::count_available_cpus();
  });
  held.join();
  EXPECT_LE(counted, 2);
  EXPECT_GE(counted, 1);
  EXPECT_LE(util::available_cpus(), CPU_COUNT(&mine));
}

// However many threads it asks for, work started from a background thread
// runs on at most all CPUs but one (and on one at the least); util's
// workers never outnumber the CPUs.
TEST(Cpus, BackgroundWorkLeavesOneCpu) {
  EXPECT_EQ(engine::background_threads(), std::max(1, engine::hardware_threads() - 1));
  EXPECT_EQ(engine::hardware_threads(), util::available_cpus());
  auto threads_used = [](auto&& run) {
    std::mutex mutex;
    std::set<std::thread::id> seen;
    run([&] {
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
      // Long enough that one thread cannot take every task alone.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    return static_cast<int>(seen.size());
  };
  int background = 0;
  std::thread worker([&] {
    engine::run_as_background();
    background = threads_used([](auto&& task) { engine::parallel_for(200, 1000, [&](std::int64_t) { task(); }); });
  });
  worker.join();
  EXPECT_GE(background, 1);
  EXPECT_LE(background, engine::background_threads());
  EXPECT_LE(threads_used([](auto&& task) { util::in_parallel(200, 1000, [&](std::size_t) { task(); }); }),
            util::available_cpus());
}

}  // namespace
