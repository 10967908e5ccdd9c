/*
 * Turns C++ values into JSON and back through one Codec specialisation per kind of type, chosen at
 * compile time; containers and records call the codecs of their elements and members, so nested
 * types need no code of their own. Reading from text and reading from a parsed Value are separate
 * overloads: the first leaves its error in the TextReader, the second in a message string, and
 * both return false. A failed read may leave its target half filled, which is why from_text and
 * from_value read into a local and return it only on success. Writing has one path, through a
 * Writer that decides the layout.
 */
#pragma once

// Typed decoding and encoding. A record is described once, by its JSON name
// and the list of its fields:
//
//   struct RecentProject {
//     std::string path;
//     std::string name;
//     static constexpr std::string_view json_name = "RecentProject";
//     static constexpr auto json_fields() {
//       return std::tuple{json::field("path", &RecentProject::path),
//                         json::field("name", &RecentProject::name, [] { return std::string("x"); })};
//     }
//   };
//
// and gets from that one description its reader from text (with positions),
// its reader from a Value (members taken in ascending byte order of their
// keys, no positions) and its pretty and compact writers. A field without a
// default is required, except a std::optional one, which a missing key leaves
// empty. A record may also be given as an array of its values in field order.
//
// Enumerations are written as strings; json::EnumNames<E> lists them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/fields.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "util/result.h"

namespace json {

// Declared but not defined, so using a type without a codec fails to compile. Enable exists for
// specialisations that are selected by a condition, such as the one for numbers.
template <typename T, typename Enable = void>
struct Codec;

namespace detail {

// Lets fill_missing and the record writer choose a branch at compile time, so code that assigns
// nullopt is never instantiated for a plain member.
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// Calls f with the index and the field, in declaration order. The index is passed as a type, so it
// is also usable in constant expressions. The walk can't be cut short: callers that want to stop
// keep a flag and return early from f for the remaining fields.
template <typename Tuple, typename F>
void for_each_field(const Tuple& fields, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}, std::get<I>(fields)), ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

//! Calls f(field) for the field at `index`; returns f's result.
template <typename Tuple, typename F>
bool with_field(const Tuple& fields, std::size_t index, F&& f) {
  // Stays false when the index lies outside the tuple, since f is then not called.
  bool result = false;
  // The fold over || stops at the matching field. The comma yields true there whatever f returned,
  // so a failing f does not make the search go on, and its answer travels in `result` instead.
  // With index 1 of 3, field 0 gives false, field 1 runs f and ends the fold, and field 2 is not
  // looked at.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((I == index ? (result = f(std::get<I>(fields)), true) : false) || ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
  return result;
}

// Compile-time facts about a record, plus the texts its errors use. Indexes into `fields` are the
// common currency of the record readers: index_of yields one, the `seen` array is addressed by it,
// and with_field turns it back into a typed field.
template <typename T>
struct RecordInfo {
  static constexpr auto fields = T::json_fields();
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cv_t<decltype(fields)>>;

  static std::string expecting() { return "struct " + std::string(T::json_name); }
  static std::string length_text() {
    return "struct " + std::string(T::json_name) + " with " + std::to_string(count) + " elements";
  }
  // A linear search in which the first match wins; an empty result means the record has no such
  // key, which the readers treat as something to ignore and not as an error.
  static std::optional<std::size_t> index_of(std::string_view key) {
    std::optional<std::size_t> found;
    for_each_field(fields, [&](auto index, const auto& f) {
      if (!found && f.key == key) found = index.value;
    });
    return found;
  }
};

//! Gives a field that was not given its missing-key value; false (and the
//! message) for a required field.
template <typename Record, typename F>
bool fill_missing(Record& out, const F& f, std::string& message) {
  using Member = std::remove_cvref_t<decltype(out.*(f.member))>;
  // The default is tested before the optional case, so a std::optional member that has a default
  // receives that default and not an empty value.
  if constexpr (F::has_default) {
    out.*(f.member) = f.make_default();
    return true;
  } else if constexpr (is_optional<Member>::value) {
    out.*(f.member) = std::nullopt;
    return true;
  } else {
    message = missing_field(f.key);
    return false;
  }
}

//! The same for a positional array that ended before the field.
template <typename Record, typename F>
bool fill_positional(Record& out, const F& f) {
  // Stricter than fill_missing: a std::optional member without a default is not filled here. For a
  // required `path` and an optional `name` without default, {"path":"a"} is accepted, but ["a"]
  // fails with a length error.
  if constexpr (F::has_default) {
    out.*(f.member) = f.make_default();
    return true;
  } else {
    (void)out;
    return false;
  }
}

// Integer and float acceptance, shared by both readers.
template <typename T>
bool accept_number(const Number& n, T& out, std::string& message, std::string_view expecting) {
  // A floating-point target takes all three kinds, so an integer in the JSON is fine for it. Large
  // integers are rounded to the nearest representable value: a double holds whole numbers exactly
  // only up to 2^53.
  if constexpr (std::is_floating_point_v<T>) {
    switch (n.kind) {
      case Number::Kind::PosInt: out = static_cast<T>(n.u); return true;
      case Number::Kind::NegInt: out = static_cast<T>(n.i); return true;
      case Number::Kind::Float: out = static_cast<T>(n.f); return true;
    }
    return false;
  } else {
    switch (n.kind) {
      case Number::Kind::PosInt:
        // The limit is compared in 64 bits before the cast, so nothing is cut off unnoticed. For a
        // std::uint8_t, 255 is stored and 256 gives an invalid value error.
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          out = static_cast<T>(n.u);
          return true;
        }
        message = invalid_value(unexpected_number(n), expecting);
        return false;
      case Number::Kind::NegInt:
        // For an unsigned target this block is compiled out and a negative number drops straight
        // to the error. For a std::int8_t, -128 passes and -129 does not.
        if constexpr (std::is_signed_v<T>) {
          if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            out = static_cast<T>(n.i);
            return true;
          }
        }
        message = invalid_value(unexpected_number(n), expecting);
        return false;
      // A Float is refused for an integer target even if its value is whole, and it is reported as
      // a wrong type, not as a value out of range.
      case Number::Kind::Float:
        message = invalid_type(unexpected_number(n), expecting);
        return false;
    }
    return false;
  }
}

// Carries a Value's number over into a Number so that accept_number can apply the same range rules
// to both sources. False means the value is not a number, and the caller then words the type error
// itself.
inline bool number_of(const Value& v, Number& n) {
  switch (v.kind()) {
    case Value::Kind::PosInt: n.kind = Number::Kind::PosInt, n.u = v.as_u64(); return true;
    case Value::Kind::NegInt: n.kind = Number::Kind::NegInt, n.i = v.as_i64(); return true;
    case Value::Kind::Float: n.kind = Number::Kind::Float, n.f = v.as_double(); return true;
    default: return false;
  }
}

// These names appear in error messages as what was expected, so changing one changes text that
// users of the readers see.
template <typename T>
constexpr std::string_view number_name() {
  if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

//! Reads a container's body between enter and end, in the manner every
//! container shares: the closing bracket is looked at even after a failure
//! inside, and the failure keeps its own text.
template <typename Body>
bool read_container(TextReader& r, bool is_object, Body&& body) {
  // When entering is refused, the function returns before leave_container, so the two calls stay
  // paired.
  if (!r.enter_container()) return false;
  bool ok = body();
  r.leave_container();
  bool closed = is_object ? r.end_map() : r.end_seq();
  // The bracket check comes first as a statement of its own; folding it into `ok && ...` would
  // skip it after a failed body.
  ok = ok && closed;
  if (!ok) r.fix_position();
  return ok;
}

}  // namespace detail

// ---- scalars ----

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  static bool read(TextReader& r, bool& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == 't' || c == 'f') {
      r.eat();
      // The first letter has been eaten, so only the rest of the word is matched: for `true`, 't'
      // is seen and "rue" must follow. `out` changes only once the whole word has matched.
      if (!r.parse_ident(c == 't' ? "rue" : "alse")) return false;
      out = c == 't';
      return true;
    }
    return r.fail_invalid_type(expecting());
  }
  static bool read(const Value& v, bool& out, std::string& message) {
    if (!v.is_bool()) {
      message = invalid_type(unexpected_of(v), expecting());
      return false;
    }
    out = v.as_bool();
    return true;
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

// Covers the integer and floating-point types. bool has its own codec above, and char is excluded
// because it is a character and not a small number, so a char member does not compile.
template <typename T>
struct Codec<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
  static std::string expecting() { return std::string(detail::number_name<T>()); }
  static bool read(TextReader& r, T& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    Number n;
    // The minus sign is eaten here and its presence is handed on through the first argument, false
    // after a sign and true for a bare digit. Other first characters, such as '+' or '.', are a
    // type error.
    if (c == '-') {
      r.eat();
      if (!r.parse_number(false, n)) return false;
    } else if (c >= '0' && c <= '9') {
      if (!r.parse_number(true, n)) return false;
    } else {
      return r.fail_invalid_type(expecting());
    }
    std::string message;
    // The range is checked after the number has been read in full, so a number that is well formed
    // but too large for T is told apart from one that is malformed.
    if (!detail::accept_number(n, out, message, detail::number_name<T>())) {
      r.fail_custom(std::move(message));
      r.fix_position();
      return false;
    }
    return true;
  }
  static bool read(const Value& v, T& out, std::string& message) {
    Number n;
    if (!detail::number_of(v, n)) {
      message = invalid_type(unexpected_of(v), expecting());
      return false;
    }
    return detail::accept_number(n, out, message, detail::number_name<T>());
  }
  static void write(Writer& w, T v) {
    // A float is handed over unwidened, because 0.1f turned into a double is about 0.10000000149.
    // Integers are widened to 64 bits, which also keeps 8-bit types from being taken for
    // characters.
    if constexpr (std::is_same_v<T, float>) {
      w.number(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      w.number(static_cast<double>(v));
    } else if constexpr (std::is_signed_v<T>) {
      w.signed_integer(static_cast<std::int64_t>(v));
    } else {
      w.unsigned_integer(static_cast<std::uint64_t>(v));
    }
  }
};

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  static bool read(TextReader& r, std::string& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c == '"') {
      // The opening quote is already consumed, so parse_string begins at the first character of
      // the content.
      r.eat();
      return r.parse_string(out);
    }
    return r.fail_invalid_type(expecting());
  }
  static bool read(const Value& v, std::string& out, std::string& message) {
    if (!v.is_string()) {
      message = invalid_type(unexpected_of(v), expecting());
      return false;
    }
    out = v.as_string();
    return true;
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// Lets a record hold a member of arbitrary JSON. Reading from a Value is a plain copy and can't
// fail, so the message parameter stays unnamed.
template <>
struct Codec<Value> {
  static std::string expecting() { return "any valid JSON value"; }
  static bool read(TextReader& r, Value& out) { return r.parse_value(out); }
  static bool read(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static void write(Writer& w, const Value& v) { json::write(w, v); }
};

// ---- optional, nullable-update, lists, maps ----

template <typename T>
struct Codec<std::optional<T>> {
  static std::string expecting() { return Codec<T>::expecting(); }
  static bool read(TextReader& r, std::optional<T>& out) {
    // A leading 'n' is taken as null before T's codec is asked, so an optional Value given null
    // ends up empty and not holding a null Value. At the end of the input the test is false, and
    // T's codec reports the error.
    if (r.peek_ws() == 'n') {
      r.eat();
      if (!r.parse_ident("ull")) return false;
      out.reset();
      return true;
    }
    // T's codec needs an object to fill, so the optional is engaged first, which requires T to be
    // default constructible. If the read then fails, the optional stays engaged with whatever was
    // read.
    out.emplace();
    return Codec<T>::read(r, *out);
  }
  static bool read(const Value& v, std::optional<T>& out, std::string& message) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::read(v, *out, message);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

//! A field of a partial update that may also clear a nullable value: a
//! missing key leaves the outer optional empty, null gives an engaged outer
//! holding an empty inner.
template <typename T>
struct Codec<std::optional<std::optional<T>>> {
  static std::string expecting() { return Codec<T>::expecting(); }
  static bool read(TextReader& r, std::optional<std::optional<T>>& out) {
    // Engaging the outer optional records that the key was present; the inner codec then decides
    // between null and a value. So null gives an engaged outer with an empty inner, and 5 gives
    // both engaged.
    out.emplace();
    return Codec<std::optional<T>>::read(r, *out);
  }
  static bool read(const Value& v, std::optional<std::optional<T>>& out, std::string& message) {
    out.emplace();
    return Codec<std::optional<T>>::read(v, *out, message);
  }
  static void write(Writer& w, const std::optional<std::optional<T>>& v) {
    // Both empty states are written as null, so they can be told apart in the output only if the
    // field is marked omit_when_empty, which leaves the key out when the outer optional is empty.
    if (v && *v) {
      Codec<T>::write(w, **v);
    } else {
      w.null();
    }
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  static std::string expecting() { return "a sequence"; }
  static bool read(TextReader& r, std::vector<T>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '[') return r.fail_invalid_type(expecting());
    // Earlier content is dropped, so a list replaces what the target held and is not appended to
    // it.
    out.clear();
    return detail::read_container(r, false, [&] {
      bool first = true;
      for (;;) {
        int more = r.next_element(first);
        // next_element answers in three ways: positive for another element, 0 for the end of the
        // list, negative for an error. Only 0 makes the body succeed.
        if (more <= 0) return more == 0;
        // The element is created in place and read into directly, which avoids a move but leaves a
        // partly read last element behind on failure.
        out.emplace_back();
        if (!Codec<T>::read(r, out.back())) return false;
      }
    });
  }
  static bool read(const Value& v, std::vector<T>& out, std::string& message) {
    if (!v.is_array()) {
      message = invalid_type(unexpected_of(v), expecting());
      return false;
    }
    out.clear();
    out.reserve(v.as_array().size());
    for (const Value& item : v.as_array()) {
      out.emplace_back();
      if (!Codec<T>::read(item, out.back(), message)) return false;
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

namespace detail {

//! JSON objects with arbitrary keys read into a map type. `Duplicates`
//! says what a key given twice does.
enum class Duplicates { keep_last, reject };

// Shared by the two map codecs below, which differ only in the container and in how they treat a
// repeated key.
template <typename Map, Duplicates duplicates>
struct MapCodec {
  using Item = typename Map::mapped_type;
  static std::string expecting() { return "a map"; }
  static std::string duplicate(std::string_view key) { return "duplicate key `" + std::string(key) + "`"; }
  //! The slot for `key`; none (with the message) for a rejected repeat.
  static Item* slot(Map& out, const std::string& key, std::string& message) {
    // try_emplace leaves an existing entry alone and returns it. Under keep_last the second value
    // is then read over the first, so {"a":1,"a":2} ends with 2; under reject the same input stops
    // at the second "a".
    auto [place, inserted] = out.try_emplace(key);
    if (!inserted && duplicates == Duplicates::reject) {
      message = duplicate(key);
      return nullptr;
    }
    return &place->second;
  }
  static bool read(TextReader& r, Map& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    if (c != '{') return r.fail_invalid_type(expecting());
    out.clear();
    return read_container(r, true, [&] {
      bool first = true;
      std::string key;
      std::string message;
      for (;;) {
        int more = r.next_key(first, key);
        if (more <= 0) return more == 0;
        Item* item = slot(out, key, message);
        // A repeated key is refused before its colon and value are read, so an error inside that
        // value is not what gets reported.
        if (!item) return r.fail_custom(std::move(message));
        if (!r.object_colon()) return false;
        if (!Codec<Item>::read(r, *item)) return false;
      }
    });
  }
  static bool read(const Value& v, Map& out, std::string& message) {
    if (!v.is_object()) {
      message = invalid_type(unexpected_of(v), expecting());
      return false;
    }
    out.clear();
    for (const auto& [key, value] : v.as_object()) {
      Item* item = slot(out, key, message);
      if (!item || !Codec<Item>::read(value, *item, message)) return false;
    }
    return true;
  }
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    // Members come out in the map's own iteration order. For an unordered_map that order is
    // unspecified, so two equal maps may produce different text.
    for (const auto& [key, item] : v) {
      w.key(key);
      Codec<Item>::write(w, item);
    }
    w.end_object();
  }
};

}  // namespace detail

//! A JSON object with arbitrary keys, kept sorted by key. A repeated key
//! keeps the last value.
template <typename T>
struct Codec<std::map<std::string, T>> : detail::MapCodec<std::map<std::string, T>, detail::Duplicates::keep_last> {};

//! A JSON object with arbitrary keys, in hash order. A key given twice is an
//! error: stored indexes keyed by path must not silently lose one of two
//! entries.
template <typename T>
struct Codec<std::unordered_map<std::string, T>>
    : detail::MapCodec<std::unordered_map<std::string, T>, detail::Duplicates::reject> {};

// ---- enumerations ----

namespace detail {
std::string unknown_variant(std::string_view variant, const std::vector<std::string_view>& names);
}

// Maps between an enumeration and its strings by searching the EnumNames table in order. If a
// value is listed under several names, reading accepts each of them and writing uses the first.
template <JsonEnum E>
struct Codec<E> {
  static std::string expecting() { return "enum " + std::string(EnumNames<E>::name); }
  static std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const auto& [value, name] : EnumNames<E>::values) out.push_back(name);
    return out;
  }
  static bool lookup(std::string_view text, E& out, std::string& message) {
    for (const auto& [value, name] : EnumNames<E>::values) {
      if (name == text) {
        out = value;
        return true;
      }
    }
    // An enumeration that declares `other` accepts unknown strings by mapping them to that value,
    // so lookup does not fail for it. The original string is not kept, and writing the value back
    // gives the name listed for `other`.
    if constexpr (requires { EnumNames<E>::other; }) {
      out = EnumNames<E>::other;
      return true;
    }
    message = detail::unknown_variant(text, names());
    return false;
  }
  static bool read(TextReader& r, E& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    // A non-string is reported here as "expected value", whereas the Value overload below gives a
    // type error that names what it found.
    if (c != '"') return r.fail_peek("expected value");
    r.eat();
    std::string text;
    if (!r.parse_string(text)) return false;
    std::string message;
    if (!lookup(text, out, message)) {
      r.fail_custom(std::move(message));
      r.fix_position();
      return false;
    }
    return true;
  }
  static bool read(const Value& v, E& out, std::string& message) {
    if (!v.is_string()) {
      message = invalid_type(unexpected_of(v), "string or map");
      return false;
    }
    return lookup(v.as_string(), out, message);
  }
  // Values that are to be written must be in the table: one that is not listed gives an empty
  // name.
  static std::string_view name_of(E value) {
    for (const auto& [candidate, name] : EnumNames<E>::values) {
      if (candidate == value) return name;
    }
    return {};
  }
  static void write(Writer& w, E value) { w.string(name_of(value)); }
};

// ---- records ----

template <JsonRecord T>
struct Codec<T> {
  using Info = detail::RecordInfo<T>;

  static std::string expecting() { return Info::expecting(); }

  static bool read(TextReader& r, T& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_peek("EOF while parsing a value");
    // The first character picks the form: '{' reads members by key, '[' reads values by position.
    // Both run inside read_container, which checks the closing bracket.
    if (c == '{') return detail::read_container(r, true, [&] { return read_members(r, out); });
    if (c == '[') return detail::read_container(r, false, [&] { return read_positional(r, out); });
    return r.fail_invalid_type(expecting());
  }

  static bool read(const Value& v, T& out, std::string& message) {
    if (v.is_object()) return read_members(v.as_object(), out, message);
    if (v.is_array()) return read_positional(v.as_array(), out, message);
    message = invalid_type(unexpected_of(v), expecting());
    return false;
  }

  static void write(Writer& w, const T& value) {
    w.begin_object();
    detail::for_each_field(Info::fields, [&](auto, const auto& f) {
      const auto& member = value.*(f.member);
      using Member = std::remove_cvref_t<decltype(member)>;
      // Only optional members can be left out, and only if their field asks for it. The return
      // ends the lambda for this one field, and the walk continues with the next. An omitted key
      // reads back as empty when the field has no default.
      if constexpr (detail::is_optional<Member>::value) {
        if (f.omit_when_empty && !member) return;
      }
      w.key(f.key);
      Codec<Member>::write(w, member);
    });
    w.end_object();
  }

 private:
  // The plain type of the member a field points to. References and const are stripped because
  // codecs are specialised on bare types.
  template <typename F>
  using MemberOf = std::remove_cvref_t<decltype(std::declval<T&>().*(std::declval<F>().member))>;

  static bool read_members(TextReader& r, T& out) {
    std::array<bool, Info::count> seen{};
    bool first = true;
    std::string key;
    for (;;) {
      int more = r.next_key(first, key);
      if (more < 0) return false;
      if (more == 0) break;
      auto index = Info::index_of(key);
      if (!index) {
        // An unknown key is passed over together with its whole value, so text with extra members
        // still loads. The value must still be skippable, or the read fails.
        if (!r.object_colon() || !r.skip_value()) return false;
        continue;
      }
      // A second occurrence of a known field is an error, caught before its value could overwrite
      // the first. Repeats of unknown keys are not tracked.
      if (seen[*index]) return r.fail_custom(duplicate_field(key));
      seen[*index] = true;
      if (!r.object_colon()) return false;
      bool ok = detail::with_field(Info::fields, *index, [&](const auto& f) {
        return Codec<MemberOf<decltype(f)>>::read(r, out.*(f.member));
      });
      if (!ok) return false;
    }
    // Runs only after all members were read, so a bad member is reported in preference to a
    // missing one.
    return fill_unseen(out, seen, [&](std::string message) { return r.fail_custom(std::move(message)); });
  }

  static bool read_members(const Object& object, T& out, std::string& message) {
    // Members are taken in ascending byte order of their keys, so which of
    // several bad members is reported does not depend on how they were sent.
    std::vector<const Member*> sorted;
    // Pointers are sorted and not the members themselves, so the object keeps its order and no
    // value is copied. If members "b" and "a" are both bad, the error is about "a".
    sorted.reserve(object.size());
    for (const auto& member : object) sorted.push_back(&member);
    std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
    std::array<bool, Info::count> seen{};
    for (const Member* member : sorted) {
      auto index = Info::index_of(member->first);
      if (!index) continue;
      seen[*index] = true;
      bool ok = detail::with_field(Info::fields, *index, [&](const auto& f) {
        return Codec<MemberOf<decltype(f)>>::read(member->second, out.*(f.member), message);
      });
      if (!ok) return false;
    }
    return fill_unseen(out, seen, [&](std::string text) {
      message = std::move(text);
      return false;
    });
  }

  // Completes a record after its members were read. The `fail` callback is what differs between
  // the sources: one records the error in the reader, the other in the caller's message, and both
  // return false.
  template <typename Fail>
  static bool fill_unseen(T& out, const std::array<bool, Info::count>& seen, Fail&& fail) {
    bool ok = true;
    std::string message;
    detail::for_each_field(Info::fields, [&](auto index, const auto& f) {
      // Stops at the first required field without a value, so with several missing the one
      // declared earliest is named.
      if (!ok || seen[index.value]) return;
      ok = detail::fill_missing(out, f, message);
    });
    return ok ? true : fail(std::move(message));
  }

  static bool read_positional(TextReader& r, T& out) {
    bool first = true;
    bool ended = false;
    bool ok = true;
    detail::for_each_field(Info::fields, [&](auto index, const auto& f) {
      if (!ok) return;
      // Once the end has been seen, next_element must not be asked again, so `ended` sends the
      // remaining fields straight to their defaults. With two fields and ["a"], field 0 reads "a",
      // field 1 finds the end, and it takes its default or fails with length 1.
      if (!ended) {
        int more = r.next_element(first);
        if (more < 0) {
          ok = false;
          return;
        }
        ended = more == 0;
      }
      if (ended) {
        if (!detail::fill_positional(out, f)) ok = r.fail_custom(invalid_length(index.value, Info::length_text()));
        return;
      }
      ok = Codec<MemberOf<decltype(f)>>::read(r, out.*(f.member));
    });
    // Surplus elements are not looked for here; the reader is left in front of them, and the
    // end_seq call in read_container deals with what follows.
    return ok;
  }

  static bool read_positional(const Array& array, T& out, std::string& message) {
    bool ok = true;
    detail::for_each_field(Info::fields, [&](auto index, const auto& f) {
      if (!ok) return;
      if (index.value >= array.size()) {
        if (!detail::fill_positional(out, f)) {
          message = invalid_length(index.value, Info::length_text());
          ok = false;
        }
        return;
      }
      ok = Codec<MemberOf<decltype(f)>>::read(array[index.value], out.*(f.member), message);
    });
    // Too many elements are reported only if the fields themselves were read, so a bad element
    // takes precedence. Three values for a record of two fields give an invalid length of 3.
    if (ok && array.size() > Info::count) {
      message = invalid_length(array.size(), "fewer elements in array");
      ok = false;
    }
    return ok;
  }
};

// ---- entry points ----

//! Reads a whole text as a T; the error carries " at line L column C".
template <typename T>
util::Result<T> from_text(std::string_view text) {
  TextReader reader(text);
  T out{};
  // end() is reached only after a successful read and covers what follows the value. Either
  // failure leaves its text in the reader, so one return serves both.
  if (!Codec<T>::read(reader, out) || !reader.end()) return util::fail(reader.error().text());
  return out;
}

//! Reads a T from a parsed value; errors carry no position.
template <typename T>
util::Result<T> from_value(const Value& value) {
  T out{};
  std::string message;
  if (!Codec<T>::read(value, out, message)) return util::fail(std::move(message));
  return out;
}

template <typename T>
std::string to_compact(const T& value) {
  Writer w(Writer::Style::Compact);
  Codec<T>::write(w, value);
  return w.take();
}

template <typename T>
std::string to_pretty(const T& value) {
  Writer w(Writer::Style::Pretty);
  Codec<T>::write(w, value);
  return w.take();
}

//! The pretty text of `value`, handed to `sink` a piece at a time (about a
//! MiB each) as it is written: for records too large to build whole first.
template <typename T>
void write_pretty(const T& value, const std::function<void(std::string_view)>& sink) {
  Writer w(Writer::Style::Pretty);
  // The sink has to be set before the first write. Unlike to_pretty there is no take(): the text
  // leaves through the sink, and finish() closes the output after the last write.
  w.stream_to(sink);
  Codec<T>::write(w, value);
  w.finish();
}

template <typename T>
Value to_value(const T& value) {
  // Goes through compact text, so the Value has exactly the members the writer emits, without
  // omitted fields. The call to value() relies on parse accepting that text.
  return parse(to_compact(value)).value();
}

}  // namespace json
