#pragma once

// The description half of the JSON layer: what a record header needs to say
// how its fields are named and defaulted (json_fields()) and how an
// enumeration is spelled (EnumNames), without the readers and writers of
// json/codec.h. Record headers include this; code that reads or writes JSON
// includes json/codec.h.

#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>

namespace json {

// ---- field descriptions ----

struct NoDefault {};

template <typename Owner, typename T, typename Default = NoDefault>
struct Field {
  std::string_view key;
  T Owner::*member;
  Default make_default;
  //! Leave the member out of the output when it holds nothing.
  bool omit_when_empty = false;

  static constexpr bool has_default = !std::is_same_v<Default, NoDefault>;
};

//! A required field (a std::optional one is left empty when missing).
template <typename Owner, typename T>
constexpr Field<Owner, T> field(std::string_view key, T Owner::*member) {
  return {key, member, NoDefault{}};
}

//! A field that takes `make_default()` when its key is missing, including
//! from a positional array that stops early.
template <typename Owner, typename T, typename Default>
constexpr Field<Owner, T, Default> field(std::string_view key, T Owner::*member, Default make_default) {
  return {key, member, make_default};
}

//! An optional field that is not written at all while empty.
template <typename Owner, typename T>
constexpr Field<Owner, std::optional<T>> omitted_when_empty(std::string_view key, std::optional<T> Owner::*member) {
  return {key, member, NoDefault{}, true};
}

//! The value-initialised T: false, 0, "", empty list.
template <typename T>
struct DefaultValue {
  T operator()() const { return T{}; }
};

template <typename T>
concept JsonRecord = requires {
  T::json_fields();
  { T::json_name } -> std::convertible_to<std::string_view>;
};

//! For an enumeration E: `static constexpr std::string_view name` and
//! `static constexpr std::array<std::pair<E, std::string_view>, N> values`;
//! optionally `static constexpr E other`, the value that any other text
//! reads as (a text of a newer writer that this program does not know).
template <typename E>
struct EnumNames;

template <typename E>
concept JsonEnum = std::is_enum_v<E> && requires { EnumNames<E>::values; };

}  // namespace json
