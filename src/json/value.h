#pragma once

// A JSON document in memory. Integers stay exact (a non-negative integer is
// a u64, a negative one an i64; only numbers written with a fraction or an
// exponent, or beyond the 64-bit range, are doubles) and objects keep their
// members in document order.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind { Null, Bool, NegInt, PosInt, Float, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : m_data(b) {}
  Value(int v) { set_signed(v); }
  Value(long v) { set_signed(v); }
  Value(long long v) { set_signed(v); }
  Value(unsigned v) : m_data(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long v) : m_data(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long long v) : m_data(static_cast<std::uint64_t>(v)) {}
  Value(double v) : m_data(v) {}
  Value(const char* s) : m_data(std::string(s)) {}
  Value(std::string_view s) : m_data(std::string(s)) {}
  Value(std::string s) : m_data(std::move(s)) {}
  Value(Array a) : m_data(std::move(a)) {}
  Value(Object o) : m_data(std::move(o)) {}


  Kind kind() const { return static_cast<Kind>(m_data.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::NegInt || kind() == Kind::PosInt || kind() == Kind::Float; }
  bool is_integer() const { return kind() == Kind::NegInt || kind() == Kind::PosInt; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(m_data); }
  //! The integer as i64; only for integers that fit.
  std::int64_t as_i64() const;
  //! The integer as u64; only for non-negative integers.
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(m_data); }
  //! Any number as a double.
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(m_data); }
  std::string& as_string() { return std::get<std::string>(m_data); }
  const Array& as_array() const { return std::get<Array>(m_data); }
  Array& as_array() { return std::get<Array>(m_data); }
  const Object& as_object() const { return std::get<Object>(m_data); }
  Object& as_object() { return std::get<Object>(m_data); }

  //! The member named `key` of an object, or nullptr (also for non-objects).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  //! Sets a member of an object, replacing one with the same key in place.
  void set(std::string key, Value value);

  friend bool operator==(const Value& a, const Value& b);

 private:
  void set_signed(long long v) {
    if (v < 0) {
      m_data = NegInt{static_cast<std::int64_t>(v)};
    } else {
      m_data = static_cast<std::uint64_t>(v);
    }
  }

  struct NegInt {
    std::int64_t value;
    friend bool operator==(NegInt, NegInt) = default;
  };
  // Order matches Kind.
  std::variant<std::monostate, bool, NegInt, std::uint64_t, double, std::string, Array, Object> m_data;
};

//! Reads a whole JSON text. Errors carry " at line L column C".
util::Result<Value> parse(std::string_view text);

class Writer;
void write(Writer& writer, const Value& value);

//! Writes a value: compact (no white space) or pretty (two-space indent).
std::string to_compact_text(const Value& value);
std::string to_pretty_text(const Value& value);

}  // namespace json
