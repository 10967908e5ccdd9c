/*
 * Runs commands in process and turns each outcome into one tagged string. send() wraps a fresh
 * promise in a responder and passes it with the call to the surface, and whichever responder
 * method the surface invokes fulfils the future that send() returned. RecordingHandle gathers
 * emitted events under a mutex, so they can be read while other threads emit.
 */
#include "support/command_client.h"

#include "json/codec.h"
#include "run/table.h"
#include "state/app_state.h"

namespace testing_support {
namespace {

class PromiseResponder final : public run::Responder {
 public:
  explicit PromiseResponder(std::shared_ptr<std::promise<std::string>> reply) : m_reply(std::move(reply)) {}
  void resolve_json(std::string json_text) override { m_reply->set_value("ok:" + json_text); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    m_reply->set_value("bytes:" + std::string(bytes.begin(), bytes.end()));
  }
  void reject(std::string json_value_text) override {
    // The error arrives as JSON text: "\"gone\"" becomes err:gone, while an object or unparsable
    // text is kept as it came.
    auto value = json::parse(json_value_text);
    m_reply->set_value("err:" + (value && value->is_string() ? value->as_string() : json_value_text));
  }

 private:
  std::shared_ptr<std::promise<std::string>> m_reply;
};

}  // namespace

void RecordingHandle::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(m_mutex);
  m_events.emplace_back(std::string(event), std::move(payload_json));
}

std::vector<std::pair<std::string, std::string>> RecordingHandle::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

CommandClient::CommandClient() : CommandClient(run::command_table()) {}

CommandClient::CommandClient(std::vector<run::CommandRow> rows)
    : m_state(std::make_shared<state::AppState>()),
      m_surface(std::make_unique<run::CommandSurface>(m_state, std::move(rows))) {}

CommandClient::~CommandClient() = default;

std::future<std::string> CommandClient::send(std::string name, run::Payload payload) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto reply = promise->get_future();
  run::Call call{std::move(name), std::move(payload), m_app, std::make_unique<PromiseResponder>(promise)};
  if (!m_surface->handle(std::move(call))) {
    // A name that handle() turns down gets a separate, already fulfilled future, so get() in
    // call_raw returns at once instead of relying on the responder.
    std::promise<std::string> refused;
    refused.set_value("not a command");
    return refused.get_future();
  }
  return reply;
}

std::string CommandClient::call(std::string name, json::Object args) {
  return call_raw(std::move(name), json::to_compact(json::Value(std::move(args))));
}

}  // namespace testing_support
