#pragma once

// Calls into the command surface by name with JSON arguments, as the front
// end makes them, with the events the core sends recorded.

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_handle.h"
#include "json/value.h"
#include "lib.h"
#include "run/command.h"
#include "run/surface.h"

namespace state {
class AppState;
}

namespace testing_support {

//! Keeps the events the core sends to the page.
class RecordingHandle final : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override;
  std::filesystem::path resource_dir() const override { return m_resource_dir; }
  void set_resource_dir(std::filesystem::path dir) { m_resource_dir = std::move(dir); }

  std::vector<std::pair<std::string, std::string>> events() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
  std::filesystem::path m_resource_dir;
};

class CommandClient {
 public:
  //! A surface over `rows` (the application's table by default) and a
  //! fresh shared state.
  CommandClient();
  explicit CommandClient(std::vector<run::CommandRow> rows);
  ~CommandClient();

  state::AppState& state() { return *m_state; }
  RecordingHandle& app() { return *m_app; }

  //! The reply, once it comes: "ok:" + the JSON result, "bytes:" + the raw
  //! bytes, "err:" + the error text; "not a command" when the name is not in
  //! the table.
  std::future<std::string> send(std::string name, run::Payload payload);
  std::string call_raw(std::string name, run::Payload payload) { return send(std::move(name), std::move(payload)).get(); }
  std::string call(std::string name, json::Object args = {});

 private:
  std::shared_ptr<state::AppState> m_state;
  std::shared_ptr<RecordingHandle> m_app = std::make_shared<RecordingHandle>();
  std::unique_ptr<run::CommandSurface> m_surface;
};

}  // namespace testing_support
