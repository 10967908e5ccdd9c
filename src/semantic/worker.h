#pragma once

// The one thread that runs the semantic jobs (full rebuild, incremental
// update, fast load), one at a time in the order they were started. Two
// jobs that overlapped would each work from the state they saw at their
// start and the later end would throw away the vectors of the other.
//
// A job is queued with the semantic generation of its project; when its
// turn comes under another generation (a project was opened or closed
// meanwhile), it is dropped unrun and its `dropped` step runs instead.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace semantic {

class Worker {
 public:
  explicit Worker(std::shared_ptr<std::atomic<std::uint64_t>> generation);
  //! Stops as `stop` does.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  //! Queues `job` behind the others. `dropped` runs (on the worker) in its
  //! place when the generation has moved on from `generation` by its turn,
  //! or when the worker stops first.
  void submit(std::uint64_t generation, std::function<void()> job, std::function<void()> dropped = {});
  //! Drops the queued jobs, asks the running one to end at its next file
  //! (stopping() turns true), and waits for it.
  void stop();
  //! Whether the worker is stopping: a long job checks it between files.
  bool stopping() const { return m_stopping.load(); }
  //! Waits until no job runs or waits (tests and benchmarks).
  void wait_idle();

 private:
  struct Job {
    std::uint64_t generation;
    std::function<void()> run;
    std::function<void()> dropped;
  };
  void loop();

  std::shared_ptr<std::atomic<std::uint64_t>> m_generation;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Job> m_jobs;
  bool m_running = false;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

}  // namespace semantic
