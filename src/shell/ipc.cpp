#include "shell/ipc.h"

#include <utility>
#include <variant>

#include "app_handle.h"
#include "json/value.h"
#include "shell/config.h"
#include "shell/main_loop.h"

namespace shell {

namespace {

constexpr const char* kChannel = "tuvek";

// Wire format of a reply: a string "o" + JSON text for a value, "e" + JSON
// text for a rejection, or an ArrayBuffer for raw bytes.
constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__TUVEK__) return;
  const channel = window.webkit.messageHandlers.tuvek;
  const listeners = new Map();
  const decode = (reply) => {
    if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
    if (typeof reply === 'string' && reply.length > 0) {
      const value = JSON.parse(reply.slice(1));
      if (reply[0] === 'o') return value;
      throw value;
    }
    throw 'The shell sent a malformed reply';
  };
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  const toBuffer = (value) => value instanceof ArrayBuffer
    ? value
    : value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength);
  const bridge = {
    invoke(name, args) {
      let message;
      try {
        message = isBytes(args)
          ? { name: String(name), bytes: toBuffer(args) }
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

std::optional<std::vector<std::uint8_t>> bytes_property(JSCValue* message, const char* name) {
  JSCValue* value = jsc_value_object_get_property(message, name);
  std::optional<std::vector<std::uint8_t>> out;
  if (jsc_value_is_array_buffer(value)) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(value, &size));
    out.emplace(data, data + size);
  }
  g_object_unref(value);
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
  // Text replies carry their "o"/"e" mark already.
  std::variant<std::string, std::vector<std::uint8_t>> body;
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

void PageReply::resolve_bytes(std::vector<std::uint8_t> bytes) { send({std::move(bytes)}); }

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
  post_to_main_loop([reply, context, answer = std::move(answer)]() mutable {
    JSCValue* value = nullptr;
    if (auto* text = std::get_if<std::string>(&answer.body)) {
      GBytes* bytes = g_bytes_new(text->data(), text->size());
      value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
    } else {
      auto* owned = new std::vector<std::uint8_t>(std::move(std::get<std::vector<std::uint8_t>>(answer.body)));
      static std::uint8_t empty = 0;
      value = jsc_value_new_array_buffer(
          context, owned->empty() ? &empty : owned->data(), owned->size(),
          [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

Ipc::Ipc(WebKitUserContentManager* manager, run::CommandHandler& handler, std::shared_ptr<AppHandle> app,
         ShellCalls& shell_calls)
    : m_manager(static_cast<WebKitUserContentManager*>(g_object_ref(manager))),
      m_context(jsc_context_new()),
      m_handler(handler),
      m_app(std::move(app)),
      m_shell_calls(shell_calls) {
  WebKitUserScript* script = webkit_user_script_new(
      std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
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
  g_object_unref(m_context);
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
  auto pending = std::make_shared<PageReply>(reply, m_context, name.value_or(""));
  if (!name) {
    pending->reject_text("A call must name a command");
    return;
  }

  run::Payload payload;
  if (auto bytes = bytes_property(message, "bytes")) {
    payload = std::move(*bytes);
  } else {
    payload = string_property(message, "json").value_or("{}");
  }

  if (name->starts_with("plugin:")) {
    if (!config::is_allowed_shell_call(*name)) {
      pending->reject_text(config::refusal(*name));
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
