#pragma once

// One declarative row per command: its name, synchronous or asynchronous,
// its body, and the body's parameters in declaration order. A parameter is
// the shared state, the application handle, or an argument decoded from the
// call's JSON object by its key. The wrapper that decodes, calls and replies
// is generated from the row, so every command follows the same rules.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/value.h"
#include "run/bytes.h"
#include "util/result.h"

class AppHandle;
namespace state {
class AppState;
}

namespace run {

enum class Mode { Sync, Async };

//! What a wrapper produces: JSON text, raw bytes, or an error text.
struct Reply {
  enum class Kind { Json, Bytes, Error } kind = Kind::Json;
  std::string text;  // JSON text, or the error text
  std::vector<std::uint8_t> bytes;

  static Reply json(std::string text) { return {Kind::Json, std::move(text), {}}; }
  static Reply raw(std::vector<std::uint8_t> bytes) { return {Kind::Bytes, {}, std::move(bytes)}; }
  static Reply error(std::string text) { return {Kind::Error, std::move(text), {}}; }
};

//! One call as a wrapper sees it.
struct Invocation {
  std::string_view name;
  //! The call's members: null when the payload was not a JSON object.
  const json::Value* args = nullptr;
  bool bytes_payload = false;
  state::AppState& state;
  std::shared_ptr<AppHandle> app;
};

// ---- parameters ----

struct StateParam {};
struct AppParam {};
template <typename T>
struct ArgParam {
  std::string_view key;
};
template <typename T>
struct OptionalArgParam {
  std::string_view key;
};

inline constexpr StateParam state_param{};
inline constexpr AppParam app_param{};

template <typename T>
constexpr ArgParam<T> arg(std::string_view key) {
  return {key};
}
template <typename T>
constexpr OptionalArgParam<T> optional_arg(std::string_view key) {
  return {key};
}

namespace detail {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);

//! Looks up an argument: nullptr with `failure` set when it cannot be had,
//! nullptr without failure when an optional one is absent.
const json::Value* find_arg(const Invocation& call, std::string_view key, bool optional,
                            std::optional<std::string>& failure);

inline std::reference_wrapper<state::AppState> decode(Invocation& call, StateParam, std::optional<std::string>&) {
  return call.state;
}

inline std::shared_ptr<AppHandle> decode(Invocation& call, AppParam, std::optional<std::string>&) { return call.app; }

template <typename T>
T decode(Invocation& call, ArgParam<T> param, std::optional<std::string>& failure) {
  if (failure) return T{};
  const json::Value* value = find_arg(call, param.key, false, failure);
  if (!value) return T{};
  auto decoded = json::from_value<T>(*value);
  if (!decoded) {
    failure = invalid_args(param.key, call.name, decoded.error());
    return T{};
  }
  return std::move(*decoded);
}

template <typename T>
std::optional<T> decode(Invocation& call, OptionalArgParam<T> param, std::optional<std::string>& failure) {
  if (failure) return std::nullopt;
  const json::Value* value = find_arg(call, param.key, true, failure);
  if (!value || value->is_null()) return std::nullopt;
  auto decoded = json::from_value<T>(*value);
  if (!decoded) {
    failure = invalid_args(param.key, call.name, decoded.error());
    return std::nullopt;
  }
  return std::move(*decoded);
}

template <typename T>
decltype(auto) unwrap(T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, std::reference_wrapper<state::AppState>>) {
    return value.get();
  } else {
    return std::forward<T>(value);
  }
}

template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<std::expected<T, std::string>> : std::true_type {};

template <typename T>
Reply reply_value(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, Bytes>) {
    return Reply::raw(std::move(value.data));
  } else if constexpr (std::is_same_v<V, json::CompactText>) {
    return Reply::json(std::move(value.text));
  } else {
    return Reply::json(json::to_compact(value));
  }
}

template <typename R>
Reply to_reply(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (is_result<V>::value) {
    if (!result) return Reply::error(std::move(result).error());
    if constexpr (std::is_void_v<typename V::value_type>) {
      return Reply::json("null");
    } else {
      return reply_value(std::move(*result));
    }
  } else {
    return reply_value(std::forward<R>(result));
  }
}

}  // namespace detail

using Wrapper = std::function<Reply(Invocation&)>;

struct CommandRow {
  std::string_view name;
  Mode mode = Mode::Sync;
  Wrapper wrapper;
};

//! A row: decodes the parameters in order (the first failure ends the call
//! with "invalid args ..."), calls the body, and turns its result into the
//! reply (a Result's error text as it stands, a Status as null).
template <typename Body, typename... Params>
CommandRow command(std::string_view name, Mode mode, Body body, Params... params) {
  return {name, mode, [body, params...](Invocation& call) -> Reply {
            std::optional<std::string> failure;
            // Braced initialisation runs left to right: declaration order.
            std::tuple decoded{detail::decode(call, params, failure)...};
            if (failure) return Reply::error(std::move(*failure));
            if constexpr (std::is_void_v<decltype(std::apply(
                              [&](auto&... a) { return body(detail::unwrap(std::move(a))...); }, decoded))>) {
              std::apply([&](auto&... a) { body(detail::unwrap(std::move(a))...); }, decoded);
              return Reply::json("null");
            } else {
              return detail::to_reply(
                  std::apply([&](auto&... a) { return body(detail::unwrap(std::move(a))...); }, decoded));
            }
          }};
}

}  // namespace run
