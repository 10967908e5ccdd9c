/*
 * Finds a command's arguments by key and words the errors; a failure set here makes the wrapper
 * reply without running the body.
 */
#include "run/command.h"

namespace run::detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

const json::Value* find_arg(const Invocation& call, std::string_view key, bool optional,
                            std::optional<std::string>& failure) {
  // Tested before the lookup, so a bytes payload fails even an optional argument.
  if (call.bytes_payload) {
    failure = invalid_args(key, call.name, bytes_payload(call.name, key));
    return nullptr;
  }
  // Null args count as every key absent, so optional arguments still pass.
  const json::Value* value = call.args ? call.args->find(key) : nullptr;
  // Key "path" absent from command "open" ends in "command open missing required key path".
  if (!value && !optional) failure = invalid_args(key, call.name, missing_key(call.name, key));
  return value;
}

}  // namespace run::detail
