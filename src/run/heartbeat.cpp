/*
 * Keeps a status write repeating on its own thread, with the pause between writes cut into short
 * waits so that a stop takes effect quickly. The flag in the shared state decides whether the loop
 * goes on, and the wake's condition variable ends a wait early. Starting sets the flag and then
 * makes the thread; stopping clears it, notifies and joins.
 */
#include "run/heartbeat.h"

#include "state/app_state.h"
#include "util/diagnostics.h"

#include <utility>

namespace run {

void heartbeat_thread(std::shared_ptr<state::AppState> state, std::shared_ptr<HeartbeatWake> wake,
                      HeartbeatTiming timing) {
  // The shared pointers are taken by value, so the state and the wake live for as long as this
  // thread runs.
  auto& running = *state->heartbeat_running;
  while (running.load()) {
    if (auto written = state->write_desktop_status(); !written) {
      util::print_diagnostic("Heartbeat write failed: " + written.error());
    }
    for (int step = 0; step < timing.steps; ++step) {
      std::unique_lock lock(wake->mutex);
      // The condition is tested before waiting, so a flag cleared during the write ends the thread
      // at the first step; a spurious wake-up only resumes the same step.
      if (wake->changed.wait_for(lock, timing.step, [&] { return !running.load(); })) return;
    }
  }
}

void stop_heartbeat(state::AppState& state, HeartbeatWake& wake) {
  {
    std::lock_guard lock(wake.mutex);
    state.heartbeat_running->exchange(false);
  }
  wake.changed.notify_all();
}

Heartbeat::Heartbeat(std::shared_ptr<state::AppState> state, HeartbeatTiming timing)
    : m_state(std::move(state)), m_timing(timing) {}

Heartbeat::~Heartbeat() { stop(); }

void Heartbeat::start() {
  // Assigning to a std::thread that is still joinable ends the program, so a second start must do
  // nothing.
  if (m_thread.joinable()) return;
  // The flag has to be set before the thread exists: the loop tests it first and would otherwise
  // end without one write.
  m_state->heartbeat_running->exchange(true);
  m_thread = std::thread(heartbeat_thread, m_state, m_wake, m_timing);
}

void Heartbeat::stop() {
  stop_heartbeat(*m_state, *m_wake);
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace run
