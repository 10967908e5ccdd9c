#pragma once

// The core in a child process: tuvek-invoke started with an environment of
// the test's choosing. GLib reads HOME, the XDG_* folders and the session
// bus address once per process, so tests of what goes through GIO (the
// Trash, default applications, the file manager) set them here, before the
// child starts, instead of in the test process.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "support/process.h"

namespace testing_support {

struct InvokeCall {
  std::string cmd;
  json::Object args = {};
};

struct InvokeRun {
  //! One reply per call, in call order: "ok:" + the compact JSON result or
  //! "err:" + the error text, as CommandClient gives them; "no reply" when
  //! the child gave none.
  std::vector<std::string> replies;
  //! The events the child sent, in order: the name and the compact JSON
  //! payload.
  std::vector<std::pair<std::string, std::string>> events;
  //! What the child wrote to standard error.
  std::string errors;
  //! The child's peak resident memory, in bytes, as the system counted it.
  std::uint64_t peak_memory = 0;
};

//! Variables to set (a value) or to remove (none) on top of the test's own
//! environment.
using Environment = std::map<std::string, std::optional<std::string>>;

//! Runs tuvek-invoke on `calls` with `environment`, waiting for its end.
//! `wrapper`, when given, is a program and its arguments that run first and
//! are handed the tuvek-invoke path as their last argument (for example
//! "dbus-run-session", "--"); it is looked up on PATH.
InvokeRun run_invoke(const std::vector<InvokeCall>& calls, const Environment& environment,
                     const std::vector<std::string>& wrapper = {});

//! tuvek-invoke kept running beside the test: its calls are answered one at
//! a time while it lives. It ends once its input is closed (finish), or
//! when its process is killed; the session's end kills one still running.
class InvokeSession {
 public:
  explicit InvokeSession(const Environment& environment);
  InvokeSession(const InvokeSession&) = delete;
  InvokeSession& operator=(const InvokeSession&) = delete;
  ~InvokeSession();

  //! The call's reply as run_invoke gives them; events are passed over.
  std::string call(const InvokeCall& call);
  //! Closes its input and waits for its end: the exit status.
  int finish();
  ChildProcess& process() { return *m_child; }

 private:
  int m_input = -1;
  std::optional<ChildProcess> m_child;
  std::uint64_t m_next_id = 0;
};

//! The path of the tuvek-invoke program.
std::filesystem::path invoke_program();

}  // namespace testing_support
