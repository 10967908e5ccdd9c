#pragma once

// Runs calls against a command table. Synchronous commands run one at a
// time, in arrival order, on a single command thread (never on the window's
// main loop): the stores load, change and save whole files and rely on that.
// Asynchronous commands each run on a task thread of their own.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib.h"
#include "run/command.h"

namespace run {

class CommandSurface {
 public:
  CommandSurface(std::shared_ptr<state::AppState> state, std::vector<CommandRow> rows);
  ~CommandSurface();
  CommandSurface(const CommandSurface&) = delete;
  CommandSurface& operator=(const CommandSurface&) = delete;

  //! False when the name is not a command (nothing was sent).
  bool handle(Call call);

  //! Waits until every accepted call has been answered.
  void wait_idle();

 private:
  void command_loop();
  void run_call(const CommandRow& row, Call& call);
  void finished();
  //! Joins the task threads that have ended (called with m_mutex held).
  void reap_tasks();

  std::shared_ptr<state::AppState> m_state;
  std::vector<CommandRow> m_rows;
  std::unordered_map<std::string_view, const CommandRow*> m_by_name;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::deque<std::function<void()>> m_queue;
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Task> m_tasks;
  std::size_t m_pending = 0;
  bool m_stopping = false;
  std::thread m_command_thread;
};

}  // namespace run
