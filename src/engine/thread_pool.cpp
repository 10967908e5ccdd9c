#include "engine/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/priority.h"
#include "util/cpus.h"

namespace engine {
namespace {

// Whether this thread's parallel work goes to the background pool.
thread_local bool t_background = false;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

struct Job {
  const std::function<void(std::int64_t)>* task = nullptr;
  std::int64_t count = 0;
  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> done{0};
  std::atomic<int> helpers{0};  // workers still allowed to join
};

// Takes indices until none is left; returns how many it ran.
std::int64_t work_on(Job& job) {
  std::int64_t ran = 0;
  for (;;) {
    std::int64_t i = job.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job.count) break;
    (*job.task)(i);
    ++ran;
  }
  return ran;
}

class Pool {
 public:
  Pool(int workers, bool background) {
    for (int i = 0; i < workers; ++i)
      m_threads.emplace_back([this, background] {
        if (background) run_as_background();
        loop();
      });
  }
  ~Pool() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
  }

  void submit(const std::shared_ptr<Job>& job, int helpers) {
    job->helpers.store(helpers, std::memory_order_relaxed);
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(job);
      m_generation.fetch_add(1, std::memory_order_release);
    }
    if (helpers == 1) {
      m_wake.notify_one();
    } else {
      m_wake.notify_all();
    }
  }

  void retire(const std::shared_ptr<Job>& job) {
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_jobs.begin(), m_jobs.end(), job);
    if (it != m_jobs.end()) m_jobs.erase(it);
  }

 private:
  std::shared_ptr<Job> take() {
    for (auto& job : m_jobs) {
      int h = job->helpers.load(std::memory_order_relaxed);
      while (h > 0 && !job->helpers.compare_exchange_weak(h, h - 1)) {
      }
      if (h > 0) return job;
    }
    return nullptr;
  }

  void loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (m_stop) return;
      if (auto job = take()) {
        lock.unlock();
        std::int64_t ran = work_on(*job);
        job->done.fetch_add(ran, std::memory_order_release);
        job->done.notify_all();
        lock.lock();
        continue;
      }
      // Nothing to join now. Spin a while for the next job before sleeping:
      // the operators of a run follow each other closely, and waking a
      // sleeping thread costs more than most of them take.
      auto seen = m_generation.load(std::memory_order_relaxed);
      lock.unlock();
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
      for (int spin = 1; m_generation.load(std::memory_order_acquire) == seen; ++spin) {
        cpu_relax();
        if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) break;
      }
      lock.lock();
      m_wake.wait(lock, [&] { return m_stop || m_generation.load(std::memory_order_relaxed) != seen; });
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::shared_ptr<Job>> m_jobs;
  std::atomic<std::uint64_t> m_generation{0};
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

Pool& pool() {
  if (t_background) {
    static Pool background(background_threads() - 1, true);
    return background;
  }
  static Pool instance(hardware_threads() - 1, false);
  return instance;
}

}  // namespace

int hardware_threads() { return util::available_cpus(); }

int background_threads() { return std::max(1, hardware_threads() - 1); }

void run_as_background() {
  platform::lower_thread_priority();
  t_background = true;
}

void parallel_for(std::int64_t count, int threads, const std::function<void(std::int64_t)>& task) {
  if (count <= 0) return;
  const int most = t_background ? background_threads() : hardware_threads();
  int helpers = static_cast<int>(std::min<std::int64_t>(std::min(threads, most) - 1, count - 1));
  if (helpers <= 0) {
    for (std::int64_t i = 0; i < count; ++i) task(i);
    return;
  }
  auto job = std::make_shared<Job>();
  job->task = &task;
  job->count = count;
  auto& p = pool();
  p.submit(job, helpers);
  std::int64_t ran = work_on(*job);
  job->done.fetch_add(ran, std::memory_order_release);
  // All indices are taken; no new worker may join once it is retired.
  p.retire(job);
  // Spin a while, as an operator's last tasks end close together; then
  // sleep, as a task may also take seconds (a document extracted in a
  // child process) and a spinning caller would hold a core all along.
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
  for (int spin = 1;; ++spin) {
    std::int64_t done = job->done.load(std::memory_order_acquire);
    if (done >= count) return;
    if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) {
      job->done.wait(done, std::memory_order_acquire);
    } else {
      cpu_relax();
    }
  }
}

}  // namespace engine
