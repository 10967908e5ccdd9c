#pragma once

// The page's one channel to the program. A bridge script, injected before any
// script of the page runs, posts each call ({name, json} or {name, base64}) to
// a script message handler with reply; the reply resolves or rejects the
// page's promise. Core events go the other way, through one dispatcher of
// the same bridge.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "lib.h"

class AppHandle;

namespace json {
class Value;
}

namespace shell {

//! The page's pending promise for one call. Shared by whoever may answer it;
//! the first answer wins, later ones are dropped. Answers may come from any
//! thread and reach the page on the main loop. A call left unanswered when
//! the last holder lets go is rejected, so no promise of the page hangs.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string name);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void resolve_json(std::string json_text);
  void resolve_bytes(std::vector<std::uint8_t> bytes);
  //! `json_value_text`: the rejection as JSON text.
  void reject(std::string json_value_text);
  //! Rejects with a plain error text.
  void reject_text(std::string_view text);

 private:
  struct Answer;
  void send(Answer answer);

  std::mutex m_mutex;
  WebKitScriptMessageReply* m_reply;
  JSCContext* m_context;
  std::string m_name;
};

//! The shell's own calls ("plugin:…"), already past the permission gate.
class ShellCalls {
 public:
  virtual ~ShellCalls() = default;
  virtual void handle(std::string_view name, const json::Value& args, std::shared_ptr<PageReply> reply) = 0;
};

class Ipc {
 public:
  //! Installs the bridge and the handler into `manager`. The handler, the
  //! application handle and `shell_calls` must outlive the web view.
  Ipc(WebKitUserContentManager* manager, run::CommandHandler& handler, std::shared_ptr<AppHandle> app,
      ShellCalls& shell_calls);
  ~Ipc();
  Ipc(const Ipc&) = delete;
  Ipc& operator=(const Ipc&) = delete;

  //! The view whose page makes the calls, and its window's label: the
  //! shell's own calls pass the gate only for the main window's view while
  //! its page is the application's own. Until then, and once the view is
  //! gone, every shell call is refused.
  void attach(WebKitWebView* view, std::string window_label);

  //! The script that hands an event to the page's listeners.
  static std::string event_script(std::string_view event, std::string_view payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);

  WebKitUserContentManager* m_manager;
  run::CommandHandler& m_handler;
  std::shared_ptr<AppHandle> m_app;
  ShellCalls& m_shell_calls;
  gulong m_signal = 0;
  // Weak: the window owns the view.
  GWeakRef m_view;
  std::string m_window_label;
};

}  // namespace shell
