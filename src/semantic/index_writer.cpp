/*
 * Saves index snapshots one at a time, from a background thread or on the caller's own.
 * request_save fills a single pending slot, which run empties through write_pending; save_now and
 * flush write on the calling thread. The mutex is released during the disk work, and m_writing
 * makes the other writers wait on m_changed meanwhile.
 */
#include "semantic/index_writer.h"

#include <utility>

#include "platform/priority.h"
#include "semantic/persistence.h"
#include "semantic/store_writes.h"

namespace semantic {

namespace {
constexpr auto k_write_interval = std::chrono::seconds(1);
}

IndexWriter::IndexWriter(std::shared_ptr<std::atomic<std::uint64_t>> generation,
                         state::SharedGuarded<types::SemanticIndexingStatus> status)
    : m_generation(std::move(generation)), m_status(std::move(status)) {}

IndexWriter::~IndexWriter() {
  // Must come before m_stopping is set, because run leaves its loop on that flag without writing a
  // pending request.
  flush();
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void IndexWriter::request_save(const std::filesystem::path& root, std::uint64_t generation, Snapshot index) {
  {
    std::lock_guard lock(m_mutex);
    m_pending = Request{root, generation, std::move(index), ++m_next_number};
    if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
  }
  m_changed.notify_all();
}

util::Status IndexWriter::save_now(const std::filesystem::path& root, const Snapshot& index) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return !m_writing; });
  // Numbered after the wait, so this state outranks every earlier request, while one arriving
  // during the save gets a higher number and is not outdated by it.
  std::uint64_t number = ++m_next_number;
  if (m_pending && m_pending->root == root) m_pending.reset();
  m_writing = true;
  lock.unlock();
  auto saved = persistence::save_semantic_index(root, *index);
  lock.lock();
  m_writing = false;
  m_written_number = number;
  m_last_write = std::chrono::steady_clock::now();
  m_changed.notify_all();
  return saved;
}

void IndexWriter::flush() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [&] { return !m_writing; });
  if (m_pending) write_pending(lock);
}

void IndexWriter::run() {
  // The growing index of a rebuild is written from here: background work.
  platform::lower_thread_priority();
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (!m_pending || m_writing) {
      m_changed.wait(lock);
      continue;
    }
    auto due = m_last_write + k_write_interval;
    // Requests made 0.2 and 0.7 seconds after a write share the slot, so only the second is
    // written, once the full second has passed.
    if (std::chrono::steady_clock::now() < due) {
      m_changed.wait_until(lock, due);
      continue;
    }
    write_pending(lock);
  }
}

// Takes the pending request and writes it with the mutex released.
void IndexWriter::write_pending(std::unique_lock<std::mutex>& lock) {
  Request request = std::move(*m_pending);
  m_pending.reset();
  // Request 3 is dropped once number 4 is written. The slot is already empty here, so a dropped
  // request is not tried again.
  if (request.number < m_written_number || m_generation->load() != request.generation) return;
  m_writing = true;
  lock.unlock();
  // Noted for the project it was for: the next whole write makes it good.
  StoreWrites(m_status, m_generation, request.generation)
      .note(persistence::save_semantic_index(request.root, *request.index));
  lock.lock();
  m_writing = false;
  m_written_number = request.number;
  m_last_write = std::chrono::steady_clock::now();
  m_changed.notify_all();
}

}  // namespace semantic
