#pragma once

// A project opened through the command surface, for the tests of the file
// commands: a temporary home folder, a project folder inside a temporary
// folder (so there is an outside to escape to) and calls by name with JSON
// arguments, as the front end makes them.

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_handle.h"
#include "json/codec.h"
#include "json/value.h"
#include "lib.h"
#include "run/surface.h"
#include "run/table.h"
#include "state/app_state.h"
#include "support/temp_dir.h"

namespace testing_support {

//! Keeps the events the core sends to the page.
class RecordingHandle final : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::string(event), std::move(payload_json));
  }
  std::filesystem::path resource_dir() const override { return {}; }

  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

class ProjectClient {
 public:
  //! The project folder is `outside()/project`; it is not opened yet.
  ProjectClient() : m_home(m_home_dir.path()) {
    std::filesystem::create_directory(root());
  }

  const std::filesystem::path& outside() const { return m_outside.path(); }
  std::filesystem::path root() const { return m_outside / "project"; }
  std::filesystem::path operator/(std::string_view relative) const { return root() / relative; }
  const std::filesystem::path& home() const { return m_home_dir.path(); }
  state::AppState& state() { return *m_state; }
  const RecordingHandle& app() const { return *m_app; }

  std::filesystem::path write(std::string_view relative, std::string_view content) const {
    return m_outside.write("project/" + std::string(relative), content);
  }

  //! Opens the project folder; the reply of set_root_path.
  std::string open() { return call("set_root_path", {{"path", root().string()}}); }

  //! The reply: "ok:" + the JSON result, "bytes:" + the raw bytes, or
  //! "err:" + the error text.
  std::string call(std::string name, json::Object args = {}) {
    return call_raw(std::move(name), json::to_compact(json::Value(std::move(args))));
  }

  std::string call_raw(std::string name, std::string payload) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto reply = promise->get_future();
    run::Call call{std::move(name), std::move(payload), m_app, std::make_unique<Responder>(promise)};
    if (!m_surface.handle(std::move(call))) return "not a command";
    return reply.get();
  }

 private:
  class Responder final : public run::Responder {
   public:
    explicit Responder(std::shared_ptr<std::promise<std::string>> reply) : m_reply(std::move(reply)) {}
    void resolve_json(std::string json_text) override { m_reply->set_value("ok:" + json_text); }
    void resolve_bytes(std::vector<std::uint8_t> bytes) override {
      m_reply->set_value("bytes:" + std::string(bytes.begin(), bytes.end()));
    }
    void reject(std::string json_value_text) override {
      auto value = json::parse(json_value_text);
      m_reply->set_value("err:" + (value && value->is_string() ? value->as_string() : json_value_text));
    }

   private:
    std::shared_ptr<std::promise<std::string>> m_reply;
  };

  TempDir m_home_dir;
  ScopedHome m_home;
  TempDir m_outside;
  std::shared_ptr<state::AppState> m_state = std::make_shared<state::AppState>();
  std::shared_ptr<RecordingHandle> m_app = std::make_shared<RecordingHandle>();
  run::CommandSurface m_surface{m_state, run::command_table()};
};

}  // namespace testing_support
