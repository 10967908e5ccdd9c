/*
 * Looks up each call's name in the command table and runs the row's wrapper, either through a
 * queue drained by one long-lived thread or on a thread started for that call. Both routes end in
 * run_call, which turns the result or a thrown exception into one reply and then lowers the
 * pending count. One mutex guards the queue, the task list, the pending count and the stop flag.
 * Destruction waits for that count to reach zero before it stops and joins the threads.
 */
#include "run/surface.h"

#include <exception>

#include "json/codec.h"
#include "util/diagnostics.h"

namespace run {
namespace {

// Guarantees one reply per call, whatever path the call took.
void send(Responder& responder, Reply reply) {
  switch (reply.kind) {
    case Reply::Kind::Json: responder.resolve_json(std::move(reply.text)); break;
    case Reply::Kind::Bytes: responder.resolve_bytes(std::move(reply.bytes)); break;
    // Error text is encoded here, while Json text is passed on as it stands.
    case Reply::Kind::Error: responder.reject(json::to_compact(reply.text)); break;
  }
}

}  // namespace

CommandSurface::CommandSurface(std::shared_ptr<state::AppState> state, std::vector<CommandRow> rows)
    : m_state(std::move(state)), m_rows(std::move(rows)) {
  // The map points into m_rows, so the rows must not be added to or moved after this. With a
  // duplicate name emplace keeps the first row.
  for (const auto& row : m_rows) m_by_name.emplace(row.name, &row);
  m_command_thread = std::thread([this] { command_loop(); });
}

CommandSurface::~CommandSurface() {
  wait_idle();
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_command_thread.join();
  for (auto& task : m_tasks) task.thread.join();
}

bool CommandSurface::handle(Call call) {
  auto found = m_by_name.find(call.name);
  if (found == m_by_name.end()) return false;
  const CommandRow* row = found->second;
  // The task owns the call, responder included, until it has replied.
  auto owned = std::make_shared<Call>(std::move(call));
  std::lock_guard lock(m_mutex);
  ++m_pending;
  if (row->mode == Mode::Sync) {
    m_queue.emplace_back([this, row, owned] { run_call(*row, *owned); });
    m_wake.notify_one();
  } else {
    reap_tasks();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, row, owned = std::move(owned), done]() mutable {
      run_call(*row, *owned);
      owned.reset();
      // Set last: reap_tasks joins while holding m_mutex, and run_call needs that mutex in
      // finished(), so an earlier flag could deadlock.
      done->store(true);
    });
    m_tasks.push_back({std::move(thread), std::move(done)});
  }
  return true;
}

void CommandSurface::command_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      // Stopping alone does not end the loop; jobs still queued run first.
      if (m_queue.empty()) return;
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Runs unlocked, because the job itself takes m_mutex in finished().
    job();
  }
}

void CommandSurface::run_call(const CommandRow& row, Call& call) {
  Reply reply;
  try {
    json::Value args;
    bool bytes = std::holds_alternative<std::vector<std::uint8_t>>(call.payload);
    if (!bytes) {
      // The page always sends an object; anything else simply has no members.
      auto parsed = json::parse(std::get<std::string>(call.payload));
      if (parsed) args = std::move(*parsed);
    }
    Invocation invocation{row.name, args.is_object() ? &args : nullptr, bytes, *m_state, call.app};
    reply = row.wrapper(invocation);
  } catch (const std::exception& e) {
    util::print_diagnostic("Command " + std::string(row.name) + " failed: " + e.what());
    reply = Reply::error("Internal error in command " + std::string(row.name));
  } catch (...) {
    util::print_diagnostic("Command " + std::string(row.name) + " failed");
    reply = Reply::error("Internal error in command " + std::string(row.name));
  }
  if (call.responder) send(*call.responder, std::move(reply));
  call.responder.reset();
  // Counted down after the reply, so wait_idle cannot return while an answer is still outstanding.
  finished();
}

void CommandSurface::reap_tasks() {
  std::erase_if(m_tasks, [](Task& task) {
    if (!task.done->load()) return false;
    task.thread.join();
    return true;
  });
}

void CommandSurface::finished() {
  std::lock_guard lock(m_mutex);
  if (--m_pending == 0) m_idle.notify_all();
}

void CommandSurface::wait_idle() {
  std::unique_lock lock(m_mutex);
  m_idle.wait(lock, [this] { return m_pending == 0; });
}

}  // namespace run
