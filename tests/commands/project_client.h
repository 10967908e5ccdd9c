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

#include "json/codec.h"
#include "json/value.h"
#include "support/command_client.h"
#include "state/app_state.h"
#include "support/temp_dir.h"

namespace testing_support {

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
  state::AppState& state() { return m_client.state(); }
  const RecordingHandle& app() { return m_client.app(); }

  std::filesystem::path write(std::string_view relative, std::string_view content) const {
    return m_outside.write("project/" + std::string(relative), content);
  }

  //! Opens the project folder; the reply of set_root_path.
  std::string open() { return call("set_root_path", {{"path", root().string()}}); }

  //! The reply: "ok:" + the JSON result, "bytes:" + the raw bytes, or
  //! "err:" + the error text.
  std::string call(std::string name, json::Object args = {}) { return m_client.call(std::move(name), std::move(args)); }
  //! The reply to come, for calls made one beside the other as the page makes them.
  std::future<std::string> send(std::string name, json::Object args = {}) {
    return m_client.send(std::move(name), json::to_compact(json::Value(std::move(args))));
  }
  std::string call_raw(std::string name, std::string payload) {
    return m_client.call_raw(std::move(name), std::move(payload));
  }

 private:
  TempDir m_home_dir;
  ScopedHome m_home;
  TempDir m_outside;
  CommandClient m_client;
};

}  // namespace testing_support
