// tuvek-invoke runs the core without a window. It reads one call per line
// on standard input:
//   {"cmd": "read_file", "args": {"path": "a.md"}, "id": 1}
//   {"cmd": "write_file_binary", "bytes": [1, 2, 3]}
// and writes one line per reply ({"ok": value}, {"bytes": [..]} or
// {"err": "text"}, with the call's "id" when it had one) and one line per
// event ({"event": name, "payload": value}). At the end of input it waits
// for every reply, then exits. It runs the application's start-up step
// first, so it sees the same state a freshly started application would.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle.h"
#include "json/codec.h"
#include "json/value.h"
#include "lib.h"
#include "platform/file_size_limit.h"
#include "state/app_state.h"

namespace {

std::mutex g_output_mutex;

void print_line(const json::Value& line) {
  std::lock_guard lock(g_output_mutex);
  std::string text = json::to_compact_text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

json::Value with_id(json::Object object, const json::Value& id) {
  if (!id.is_null()) object.emplace_back("id", id);
  return json::Value(std::move(object));
}

class PrintingHandle final : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    auto payload = json::parse(payload_json);
    print_line(json::Value(json::Object{{"event", json::Value(event)}, {"payload", payload ? *payload : json::Value()}}));
  }
  std::filesystem::path resource_dir() const override {
    if (const char* dir = std::getenv("TUVEK_RESOURCE_DIR"); dir && *dir) return dir;
    return TUVEK_DEFAULT_RESOURCE_DIR;
  }
};

class PrintingResponder final : public run::Responder {
 public:
  explicit PrintingResponder(json::Value id) : m_id(std::move(id)) {}
  void resolve_json(std::string json_text) override {
    auto value = json::parse(json_text);
    print_line(with_id({{"ok", value ? *value : json::Value()}}, m_id));
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    json::Array items;
    items.reserve(bytes.size());
    for (auto b : bytes) items.emplace_back(static_cast<unsigned>(b));
    print_line(with_id({{"bytes", json::Value(std::move(items))}}, m_id));
  }
  void reject(std::string json_value_text) override {
    auto value = json::parse(json_value_text);
    print_line(with_id({{"err", value ? *value : json::Value()}}, m_id));
  }

 private:
  json::Value m_id;
};

constexpr std::string_view kBadBytes = "tuvek-invoke: \"bytes\" must be an array of integers from 0 to 255";

// The "bytes" member as bytes, or nothing when it is anything but an array
// of integers from 0 to 255.
std::optional<std::vector<std::uint8_t>> byte_values(const json::Value& bytes) {
  if (!bytes.is_array()) return std::nullopt;
  std::vector<std::uint8_t> data;
  data.reserve(bytes.as_array().size());
  for (const auto& b : bytes.as_array()) {
    if (b.kind() != json::Value::Kind::PosInt || b.as_u64() > 255) return std::nullopt;
    data.push_back(static_cast<std::uint8_t>(b.as_u64()));
  }
  return data;
}

}  // namespace

int main() {
  platform::survive_file_size_limit();
  auto state = std::make_shared<state::AppState>();
  auto app = std::make_shared<PrintingHandle>();
  run::start_up(*state);
  int status = 0;
  {
    run::CommandHandler handler(state);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto request = json::parse(line);
      if (!request || !request->is_object() || !request->find("cmd") || !request->find("cmd")->is_string()) {
        print_line(json::Value(json::Object{{"err", json::Value("tuvek-invoke: expected {\"cmd\": name, \"args\": {...}}")}}));
        status = 2;
        continue;
      }
      json::Value id = request->find("id") ? *request->find("id") : json::Value();
      run::Call call;
      call.name = request->find("cmd")->as_string();
      call.app = app;
      call.responder = std::make_unique<PrintingResponder>(id);
      if (const json::Value* bytes = request->find("bytes")) {
        auto data = byte_values(*bytes);
        if (!data) {
          // This call is answered; the others, queued or still to come, go on.
          print_line(with_id({{"err", json::Value(kBadBytes)}}, id));
          status = 2;
          continue;
        }
        call.payload = std::move(*data);
      } else {
        const json::Value* args = request->find("args");
        call.payload = args ? json::to_compact_text(*args) : std::string("{}");
      }
      std::string name = call.name;
      if (!handler.handle(std::move(call))) {
        print_line(with_id({{"err", json::Value("Command " + name + " not found")}}, id));
      }
    }
  }  // the handler waits for every pending reply
  return status;
}
