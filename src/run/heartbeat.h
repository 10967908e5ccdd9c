#pragma once

// The desktop status heartbeat: while AppState::heartbeat_running is set, a
// thread rewrites ~/.tuvek/desktop_status.json at once and then about every
// 30 seconds, so that the MCP server program knows this program is open and
// which project it shows.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace state {
class AppState;
}

namespace run {

//! The pause between two writes: `steps` waits of `step` each.
struct HeartbeatTiming {
  std::chrono::nanoseconds step = std::chrono::seconds(1);
  int steps = 30;
};

//! Wakes a heartbeat's wait as soon as its flag is cleared.
struct HeartbeatWake {
  std::mutex mutex;
  std::condition_variable changed;
};

//! The thread body: while the flag is set, writes the status ("Heartbeat
//! write failed: {}" on standard error when it cannot), then waits up to
//! `timing.steps` steps, leaving at once when the flag is cleared.
void heartbeat_thread(std::shared_ptr<state::AppState> state, std::shared_ptr<HeartbeatWake> wake,
                      HeartbeatTiming timing);

//! Clears the flag and wakes the thread. The flag is stored under the wait's
//! mutex, so a thread about to wait cannot miss it.
void stop_heartbeat(state::AppState& state, HeartbeatWake& wake);

//! The heartbeat of one application: started once, stopped (and its thread
//! joined) once; stopping also happens when it ends.
class Heartbeat {
 public:
  explicit Heartbeat(std::shared_ptr<state::AppState> state, HeartbeatTiming timing = {});
  ~Heartbeat();
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;

  //! Sets the flag and starts the thread.
  void start();
  //! Clears the flag, wakes the thread and waits for it. No write follows.
  void stop();

 private:
  std::shared_ptr<state::AppState> m_state;
  std::shared_ptr<HeartbeatWake> m_wake = std::make_shared<HeartbeatWake>();
  HeartbeatTiming m_timing;
  std::thread m_thread;
};

}  // namespace run
