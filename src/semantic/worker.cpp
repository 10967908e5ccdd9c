#include "semantic/worker.h"

#include <utility>

#include "engine/thread_pool.h"

namespace semantic {

Worker::Worker(std::shared_ptr<std::atomic<std::uint64_t>> generation) : m_generation(std::move(generation)) {}

Worker::~Worker() { stop(); }

void Worker::submit(std::uint64_t generation, std::function<void()> job, std::function<void()> dropped) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
      if (dropped) dropped();
      return;
    }
    m_jobs.push_back({generation, std::move(job), std::move(dropped)});
    // The thread starts with the first job: most states never index.
    if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
  }
  m_changed.notify_all();
}

void Worker::loop() {
  // Indexing yields to the window and the commands.
  engine::run_as_background();
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
    if (m_jobs.empty()) return;
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_running = true;
    lock.unlock();
    if (!m_stopping && m_generation->load() == job.generation) {
      job.run();
    } else if (job.dropped) {
      job.dropped();
    }
    job = {};
    lock.lock();
    m_running = false;
    m_changed.notify_all();
  }
}

void Worker::stop() {
  {
    // Set under the mutex: the loop reads it there just before it waits, so
    // the wake-up cannot fall between that check and the wait and be lost
    // (the join below would then wait for ever).
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void Worker::wait_idle() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return m_stopping || (m_jobs.empty() && !m_running); });
}

}  // namespace semantic
