#pragma once

// Keeping the stored graph index and the in-memory one in step without
// slowing the command thread:
//
// - One background writer per application writes the index file: a save
//   request only names the project (root and graph generation); the writer
//   writes the index as it then stands, 10 s after the first request it
//   has not written and at most once every 10 s, so a burst of saves in a
//   large project writes the file once; an index that has not changed
//   since the writer last wrote it is not written again. A request whose
//   generation has moved on (another project was opened) is dropped.
//   `flush` writes a pending request at once; opening or closing a project
//   and the end of the application flush.
// - A file command finds the graph lock busy only while a background thread
//   holds it for a moment (the rebuild's swap, the writer's copy). Its
//   update is then remembered and applied by the next holder of the lock,
//   instead of being lost.
// - While a full rebuild runs, every path that the file commands re-index is
//   remembered too: the rebuild read the disk before those writes, so after
//   its swap it re-indexes them.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "graph/types.h"

namespace state {
template <typename T>
class Guarded;
}

namespace graph {

class IndexUpkeep {
 public:
  IndexUpkeep(std::shared_ptr<state::Guarded<types::GraphIndex>> index,
              std::shared_ptr<std::atomic<std::uint64_t>> generation);
  //! Writes what is pending, then stops the writer.
  ~IndexUpkeep();
  IndexUpkeep(const IndexUpkeep&) = delete;
  IndexUpkeep& operator=(const IndexUpkeep&) = delete;

  //! Asks for the index of the project at `root` to be written, unless the
  //! graph generation differs from `generation` by then.
  void request_save(const std::filesystem::path& root, std::uint64_t generation);
  //! Writes a pending request now (after a write in progress ends).
  void flush();

  //! A re-index of `path` that could not take the graph lock.
  void note_missed(const std::filesystem::path& root, std::uint64_t generation, std::string path);
  //! Re-indexes the missed paths of this project (others are dropped); the
  //! caller holds the graph lock over `index`.
  void apply_missed(types::GraphIndex& index, const std::filesystem::path& root, std::uint64_t generation);

  //! A full rebuild starts or ends; paths noted while one runs are handed
  //! to the rebuild at its end.
  void begin_rebuild();
  std::vector<std::string> touched_paths();
  void finish_rebuild();
  void note_touched(const std::string& path);
  //! Blocks until no rebuild runs (it has swapped its index in, or dropped
  //! it).
  void wait_for_rebuilds();
  //! Runs a rebuild on a thread of its own. The upkeep outlives it: the
  //! destructor joins every such thread before it writes what is pending.
  void spawn_rebuild(std::function<void()> job);

 private:
  struct Request {
    std::filesystem::path root;
    std::uint64_t generation;
  };
  void run();
  void write(const Request& request);
  void write_locked(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<state::Guarded<types::GraphIndex>> m_index;
  std::shared_ptr<std::atomic<std::uint64_t>> m_generation;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<Request> m_pending;
  bool m_writing = false;
  bool m_stopping = false;
  std::chrono::steady_clock::time_point m_last_write{};
  //! When the oldest request not yet written came.
  std::chrono::steady_clock::time_point m_pending_since{};
  std::thread m_writer;
  //! What the writer last wrote (its thread's own).
  std::filesystem::path m_written_root;
  std::string m_written_updated_at;

  struct Missed {
    std::filesystem::path root;
    std::uint64_t generation;
    std::string path;
  };
  std::mutex m_missed_mutex;
  std::condition_variable m_rebuild_ended;
  std::vector<Missed> m_missed;
  int m_rebuilds = 0;
  std::vector<std::string> m_touched;

  std::mutex m_threads_mutex;
  std::vector<std::thread> m_rebuild_threads;
};

}  // namespace graph
