#include "shell/ipc.h"

#include <utility>

#include "app_handle.h"
#include "json/value.h"
#include "shell/config.h"
#include "shell/main_loop.h"
#include "updates/http.h"

namespace shell {

namespace {

constexpr const char* kChannel = "tuvek";

// Wire format. Only JSON-like values cross between the page and the shell
// (an ArrayBuffer arrives as an empty object), so raw bytes travel as base64.
// A call is {name, json} or {name, base64}; a reply is a string: "o" + JSON
// text for a value, "e" + JSON text for a rejection, "b" + base64 for bytes.
// `updates` tells the page whether this build has an update host at all, so
// that a build without one never checks and never reports a failure for it;
// the shell puts true or false in place of UPDATES_BUILT_IN.
constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__TUVEK__) return;
  const channel = window.webkit.messageHandlers.tuvek;
  const listeners = new Map();
  const toBase64 = (bytes) => {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  const fromBase64 = (text) => {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };
  const decode = (reply) => {
    if (typeof reply === 'string' && reply.length > 0) {
      const body = reply.slice(1);
      if (reply[0] === 'b') return fromBase64(body);
      const value = JSON.parse(body);
      if (reply[0] === 'o') return value;
      throw value;
    }
    throw 'The shell sent a malformed reply';
  };
  const asBytes = (value) => {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  };
  const bridge = {
    updates: UPDATES_BUILT_IN,
    invoke(name, args) {
      let message;
      try {
        const bytes = asBytes(args);
        message = bytes
          ? { name: String(name), base64: toBase64(bytes) }
          : { name: String(name), json: JSON.stringify(args === undefined ? {} : args) };
      } catch (error) {
        return Promise.reject(String(error));
      }
      return channel.postMessage(message).then(decode);
    },
    listen(event, handler) {
      let entries = listeners.get(event);
      if (!entries) listeners.set(event, (entries = new Set()));
      const entry = { handler };
      entries.add(entry);
      return () => { entries.delete(entry); };
    },
    dispatch(event, payloadText) {
      const entries = listeners.get(event);
      if (!entries || entries.size === 0) return;
      const payload = JSON.parse(payloadText);
      for (const { handler } of [...entries]) {
        try {
          handler(payload);
        } catch (error) {
          setTimeout(() => { throw error; });
        }
      }
    },
  };
  Object.defineProperty(window, '__TUVEK__', { value: Object.freeze(bridge) });
})();
)JS";

std::string json_string(std::string_view text) { return json::to_compact_text(json::Value(text)); }

std::string bridge_script() {
  std::string script(kBridgeScript);
  constexpr std::string_view placeholder = "UPDATES_BUILT_IN";
  script.replace(script.find(placeholder), placeholder.size(), updates::update_host() ? "true" : "false");
  return script;
}

// A property of the posted message as text, or nothing.
std::optional<std::string> string_property(JSCValue* message, const char* name) {
  JSCValue* value = jsc_value_object_get_property(message, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  g_object_unref(value);
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_property(JSCValue* message, const char* name) {
  auto text = string_property(message, name);
  if (!text) return std::nullopt;
  gsize size = 0;
  guchar* data = g_base64_decode(text->c_str(), &size);
  std::vector<std::uint8_t> out(data, data + size);
  g_free(data);
  return out;
}

class PageResponder final : public run::Responder {
 public:
  explicit PageResponder(std::shared_ptr<PageReply> reply) : m_reply(std::move(reply)) {}
  void resolve_json(std::string json_text) override { m_reply->resolve_json(std::move(json_text)); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override { m_reply->resolve_bytes(std::move(bytes)); }
  void reject(std::string json_value_text) override { m_reply->reject(std::move(json_value_text)); }

 private:
  std::shared_ptr<PageReply> m_reply;
};

}  // namespace

struct PageReply::Answer {
  //! The reply string, its mark included.
  std::string text;
};

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string name)
    : m_reply(webkit_script_message_reply_ref(reply)),
      m_context(static_cast<JSCContext*>(g_object_ref(context))),
      m_name(std::move(name)) {}

PageReply::~PageReply() {
  if (m_reply) send({"e" + json_string("Command " + m_name + " ended without a reply")});
  JSCContext* context = m_context;
  post_to_main_loop([context] { g_object_unref(context); });
}

void PageReply::resolve_json(std::string json_text) { send({"o" + json_text}); }

void PageReply::resolve_bytes(std::vector<std::uint8_t> bytes) {
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string text = "b";
  text += encoded;
  g_free(encoded);
  send({std::move(text)});
}

void PageReply::reject(std::string json_value_text) { send({"e" + json_value_text}); }

void PageReply::reject_text(std::string_view text) { send({"e" + json_string(text)}); }

void PageReply::send(Answer answer) {
  WebKitScriptMessageReply* reply = nullptr;
  {
    std::lock_guard lock(m_mutex);
    reply = std::exchange(m_reply, nullptr);
  }
  if (!reply) return;
  JSCContext* context = static_cast<JSCContext*>(g_object_ref(m_context));
  post_to_main_loop([reply, context, answer = std::move(answer)] {
    GBytes* bytes = g_bytes_new(answer.text.data(), answer.text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

Ipc::Ipc(WebKitUserContentManager* manager, run::CommandHandler& handler, std::shared_ptr<AppHandle> app,
         ShellCalls& shell_calls)
    : m_manager(static_cast<WebKitUserContentManager*>(g_object_ref(manager))),
      m_handler(handler),
      m_app(std::move(app)),
      m_shell_calls(shell_calls) {
  g_weak_ref_init(&m_view, nullptr);
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(m_manager, script);
  webkit_user_script_unref(script);
  m_signal = g_signal_connect(m_manager, "script-message-with-reply-received::tuvek", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(m_manager, kChannel, nullptr);
}

Ipc::~Ipc() {
  g_signal_handler_disconnect(m_manager, m_signal);
  webkit_user_content_manager_unregister_script_message_handler(m_manager, kChannel);
  g_object_unref(m_manager);
  g_weak_ref_clear(&m_view);
}

void Ipc::attach(WebKitWebView* view, std::string window_label) {
  g_weak_ref_set(&m_view, view);
  m_window_label = std::move(window_label);
}

std::string Ipc::event_script(std::string_view event, std::string_view payload_json) {
  // The payload travels as a JSON string and is parsed by the page, so a
  // malformed payload can only fail to parse, never run as script.
  return "window.__TUVEK__ && window.__TUVEK__.dispatch(" + json_string(event) + ", " + json_string(payload_json) +
         ");";
}

gboolean Ipc::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer self) {
  static_cast<Ipc*>(self)->receive(message, reply);
  return TRUE;
}

void Ipc::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  std::optional<std::string> name = jsc_value_is_object(message) ? string_property(message, "name") : std::nullopt;
  // The reply's value is made in the context of the message it answers. A
  // context of our own (jsc_context_new) is a second JavaScript VM in this
  // process, and collecting its large reply strings crashed the process in
  // the VM's allocator once a project's listings grew.
  auto pending = std::make_shared<PageReply>(reply, jsc_value_get_context(message), name.value_or(""));
  if (!name) {
    pending->reject_text("A call must name a command");
    return;
  }

  run::Payload payload;
  if (auto bytes = base64_property(message, "base64")) {
    payload = std::move(*bytes);
  } else {
    payload = string_property(message, "json").value_or("{}");
  }

  if (name->starts_with("plugin:")) {
    std::string origin;
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&m_view))) {
      const char* uri = webkit_web_view_get_uri(view);
      origin = config::origin_of(uri ? uri : "");
      g_object_unref(view);
    }
    if (auto verdict = config::gate(*name, m_window_label, origin); !verdict) {
      pending->reject_text(verdict.error());
      return;
    }
    auto* text = std::get_if<std::string>(&payload);
    auto args = text ? json::parse(*text) : util::Result<json::Value>(json::Value(json::Object{}));
    if (!args) {
      pending->reject_text("invalid args for " + *name + ": " + args.error());
      return;
    }
    m_shell_calls.handle(*name, *args, std::move(pending));
    return;
  }

  run::Call call{*name, std::move(payload), m_app, std::make_unique<PageResponder>(pending)};
  if (!m_handler.handle(std::move(call))) pending->reject_text("Command " + *name + " not found");
}

}  // namespace shell
