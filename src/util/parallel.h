#pragma once

// Work on many files at once: each call waits on the disk, so overlapping
// them is what makes whole-project passes quick.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "util/cpus.h"

namespace util {

//! Calls task(i) for every i in [0, count) on up to `max_workers` threads
//! (never more than the process may run on), the caller among them; returns when
//! every call is done. The calls must not depend on each other's order.
template <typename Task>
void in_parallel(std::size_t count, std::size_t max_workers, Task&& task) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) task(i);
  };
  const std::size_t workers =
      std::min<std::size_t>({max_workers, count, static_cast<std::size_t>(available_cpus())});
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
}

}  // namespace util
