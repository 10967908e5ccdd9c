#pragma once

// The background writer of a project's index.json. The indexing jobs hand
// it every state of the index they reach; it writes the latest one at most
// once a second, so a rebuild of thousands of files writes the growing
// file a few times instead of once per file (which costs quadratic time).
// A request of another semantic generation than the current one (another
// project opened or closed meanwhile) is dropped. `flush` writes what is
// pending at once; opening or closing a project and the end of the
// application flush.
//
// Writes never go back in time: every request is numbered, and a state
// older than one already written is not written after it. A background
// write that fails is noted in the project's status (semantic/store_writes.h);
// save_now gives its result to the caller, which notes it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "semantic/types.h"
#include "state/app_state.h"
#include "util/result.h"

namespace semantic {

class IndexWriter {
 public:
  IndexWriter(std::shared_ptr<std::atomic<std::uint64_t>> generation,
              state::SharedGuarded<types::SemanticIndexingStatus> status);
  //! Writes what is pending, then stops the thread.
  ~IndexWriter();
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;

  using Snapshot = std::shared_ptr<const types::SemanticIndex>;

  //! Asks for `index` to be written to `root`'s index.json, unless the
  //! generation differs from `generation` by then. Replaces a pending
  //! request.
  void request_save(const std::filesystem::path& root, std::uint64_t generation, Snapshot index);
  //! Writes `index` now, dropping a pending request, and returns the save's
  //! result.
  [[nodiscard]] util::Status save_now(const std::filesystem::path& root, const Snapshot& index);
  //! Writes a pending request now (after a write in progress ends).
  void flush();

 private:
  struct Request {
    std::filesystem::path root;
    std::uint64_t generation;
    Snapshot index;
    std::uint64_t number;
  };
  void run();
  void write_pending(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<std::atomic<std::uint64_t>> m_generation;
  state::SharedGuarded<types::SemanticIndexingStatus> m_status;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<Request> m_pending;
  std::uint64_t m_next_number = 0;
  std::uint64_t m_written_number = 0;
  bool m_writing = false;
  bool m_stopping = false;
  std::chrono::steady_clock::time_point m_last_write{};
  std::thread m_thread;
};

}  // namespace semantic
