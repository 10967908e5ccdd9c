#include "graph/upkeep.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "graph/index.h"
#include "graph/persistence.h"
#include "state/app_state.h"

namespace graph {

namespace {
// The file of a large project takes most of a second to write: while edits
// keep coming it is written at most this often, and never sooner than this
// after the first change it holds, so a burst of saves writes it once. A
// crash loses at most this much, which the rebuild at the next opening of
// the project repairs.
constexpr auto WRITE_INTERVAL = std::chrono::seconds(10);
}

IndexUpkeep::IndexUpkeep(std::shared_ptr<state::Guarded<types::GraphIndex>> index,
                         std::shared_ptr<std::atomic<std::uint64_t>> generation)
    : m_index(std::move(index)), m_generation(std::move(generation)) {}

IndexUpkeep::~IndexUpkeep() {
  {
    std::lock_guard lock(m_threads_mutex);
    for (auto& t : m_rebuild_threads) t.join();
  }
  flush();
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_writer.joinable()) m_writer.join();
}

void IndexUpkeep::request_save(const std::filesystem::path& root, std::uint64_t generation) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_pending) m_pending_since = std::chrono::steady_clock::now();
    m_pending = Request{root, generation};
    // The thread starts with the first request: most states never save.
    if (!m_writer.joinable()) m_writer = std::thread([this] { run(); });
  }
  m_changed.notify_all();
}

void IndexUpkeep::flush() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return !m_writing; });
  if (m_pending) write_locked(lock);
}

void IndexUpkeep::run() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (!m_pending || m_writing) {
      m_changed.wait(lock);
      continue;
    }
    auto due = std::max(m_last_write, m_pending_since) + WRITE_INTERVAL;
    if (std::chrono::steady_clock::now() < due) {
      m_changed.wait_until(lock, due);
      continue;
    }
    write_locked(lock);
  }
}

// Takes the pending request and writes it with the mutex released.
void IndexUpkeep::write_locked(std::unique_lock<std::mutex>& lock) {
  Request request = std::move(*m_pending);
  m_pending.reset();
  m_writing = true;
  lock.unlock();
  write(request);
  lock.lock();
  m_writing = false;
  m_last_write = std::chrono::steady_clock::now();
  m_changed.notify_all();
}

void IndexUpkeep::write(const Request& request) {
  types::GraphIndex copy;
  {
    auto locked = m_index->lock();
    if (m_generation->load() != request.generation) return;
    apply_missed(*locked, request.root, request.generation);
    // Every change moves the time stamp: the same one is the file as last written.
    if (request.root == m_written_root && locked->updated_at == m_written_updated_at) return;
    copy = index::copy_index(*locked);
  }
  // A failure is only warned about: the next change writes again.
  (void)persistence::save_graph_index(request.root, copy);
  m_written_root = request.root;
  m_written_updated_at = std::move(copy.updated_at);
}

void IndexUpkeep::note_missed(const std::filesystem::path& root, std::uint64_t generation, std::string path) {
  std::lock_guard lock(m_missed_mutex);
  m_missed.push_back({root, generation, std::move(path)});
}

void IndexUpkeep::apply_missed(types::GraphIndex& index, const std::filesystem::path& root,
                               std::uint64_t generation) {
  std::vector<Missed> missed;
  {
    std::lock_guard lock(m_missed_mutex);
    missed.swap(m_missed);
  }
  std::vector<std::string> paths;
  for (auto& item : missed) {
    if (item.generation == generation && item.root == root) paths.push_back(std::move(item.path));
  }
  if (!paths.empty()) index::update_entries_at_or_below(index, root, paths);
}

void IndexUpkeep::begin_rebuild() {
  std::lock_guard lock(m_missed_mutex);
  ++m_rebuilds;
}

std::vector<std::string> IndexUpkeep::touched_paths() {
  std::lock_guard lock(m_missed_mutex);
  return m_touched;
}

void IndexUpkeep::finish_rebuild() {
  std::lock_guard lock(m_missed_mutex);
  if (--m_rebuilds == 0) m_touched.clear();
  m_rebuild_ended.notify_all();
}

void IndexUpkeep::spawn_rebuild(std::function<void()> job) {
  std::lock_guard lock(m_threads_mutex);
  // Threads of rebuilds that have ended are joined as new ones start (the
  // caller has already counted the new one in).
  {
    std::lock_guard missed(m_missed_mutex);
    if (m_rebuilds == 1) {
      for (auto& t : m_rebuild_threads) t.join();
      m_rebuild_threads.clear();
    }
  }
  m_rebuild_threads.emplace_back(std::move(job));
}

void IndexUpkeep::wait_for_rebuilds() {
  std::unique_lock lock(m_missed_mutex);
  m_rebuild_ended.wait(lock, [&] { return m_rebuilds == 0; });
}

void IndexUpkeep::note_touched(const std::string& path) {
  std::lock_guard lock(m_missed_mutex);
  if (m_rebuilds > 0) m_touched.push_back(path);
}

}  // namespace graph
