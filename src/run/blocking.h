#pragma once

// Blocking work inside an asynchronous command: it runs on a thread of its
// own and the command waits for it. A task that dies (throws) cannot hand
// back a result; the command then fails with "Task join error: {}".

#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "util/result.h"

namespace run {

template <typename T, typename Work>
util::Result<T> run_blocking(Work&& work) {
  std::optional<util::Result<T>> result;
  std::string failure = "task panicked";
  std::thread task([&] {
    try {
      result.emplace(work());
    } catch (const std::exception& e) {
      failure = std::string("task panicked with message \"") + e.what() + "\"";
    } catch (...) {
    }
  });
  task.join();
  if (!result) return util::fail("Task join error: " + failure);
  return std::move(*result);
}

}  // namespace run
