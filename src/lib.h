#pragma once

// The command surface: the only way in from the front end. A call names a
// command and carries its arguments; the handler matches the name, decodes
// the arguments, runs the command's body and answers exactly once.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class AppHandle;
namespace state {
class AppState;
}

namespace run {

//! One-shot reply channel to the page's pending call. Exactly one of the
//! three is called, once, from whichever thread finished the command.
class Responder {
 public:
  virtual ~Responder() = default;
  //! Success with a JSON text (compact).
  virtual void resolve_json(std::string json_text) = 0;
  //! Success with a raw byte body (the page gets a byte buffer).
  virtual void resolve_bytes(std::vector<std::uint8_t> bytes) = 0;
  //! Failure; `json_value_text` is JSON text, for the core always a JSON
  //! string holding the error text.
  virtual void reject(std::string json_value_text) = 0;
};

//! What the page sent: JSON text (an object keyed by camelCase argument
//! names) or a raw byte body.
using Payload = std::variant<std::string, std::vector<std::uint8_t>>;

struct Call {
  std::string name;
  Payload payload;
  std::shared_ptr<AppHandle> app;
  std::unique_ptr<Responder> responder;
};

class CommandSurface;

//! The core's share of application start-up, run once before the first
//! call: sweeps stale lock directories of the home data files and keeps
//! their names for `get_startup_stale_locks`. Returns those names.
std::vector<std::string> start_up(state::AppState& state);

//! Hands calls to the command table. Owns the command thread on which
//! synchronous commands run one at a time, in arrival order.
class CommandHandler {
 public:
  explicit CommandHandler(std::shared_ptr<state::AppState> state);
  ~CommandHandler();
  CommandHandler(const CommandHandler&) = delete;
  CommandHandler& operator=(const CommandHandler&) = delete;

  //! True when the name is a command: the reply has been or will be sent
  //! through the call's responder. False when it is not; nothing was sent,
  //! and the shell rejects the call with "Command {name} not found".
  bool handle(Call call);

 private:
  std::unique_ptr<CommandSurface> m_surface;
};

}  // namespace run
