/*
 * Gives typed access to an in-memory JSON value, builds one from text and writes one back out.
 * Parsing drives a TextReader over one value and then requires the end of the text. Writing walks
 * the tree recursively and leaves commas, indentation and escaping to the Writer.
 */
#include "json/value.h"

#include "json/reader.h"
#include "json/writer.h"

namespace json {

// A kind other than the two integers makes std::get throw std::bad_variant_access.
std::int64_t Value::as_i64() const {
  if (kind() == Kind::NegInt) return std::get<NegInt>(m_data).value;
  return static_cast<std::int64_t>(std::get<std::uint64_t>(m_data));
}

// Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
double Value::as_double() const {
  switch (kind()) {
    case Kind::NegInt: return static_cast<double>(std::get<NegInt>(m_data).value);
    case Kind::PosInt: return static_cast<double>(std::get<std::uint64_t>(m_data));
    default: return std::get<double>(m_data);
  }
}

// Linear scan in document order, so the first of several equal keys wins.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& member : as_object()) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

// A replaced member keeps its place and a new one goes last. On a non-object, find gives nullptr
// and as_object() then throws.
void Value::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  as_object().emplace_back(std::move(key), std::move(value));
}

// Kinds must match too, so integer 1 differs from double 1.0, and objects with the same members in
// another order are unequal.
bool operator==(const Value& a, const Value& b) { return a.m_data == b.m_data; }

util::Result<Value> parse(std::string_view text) {
  TextReader reader(text);
  Value out;
  // end() runs only once the value has been read.
  if (!reader.parse_value(out) || !reader.end()) return util::fail(reader.error().text());
  return out;
}

namespace {

void write_value(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: w.null(); break;
    case Value::Kind::Bool: w.boolean(v.as_bool()); break;
    case Value::Kind::NegInt: w.signed_integer(v.as_i64()); break;
    case Value::Kind::PosInt: w.unsigned_integer(v.as_u64()); break;
    case Value::Kind::Float: w.number(v.as_double()); break;
    case Value::Kind::String: w.string(v.as_string()); break;
    case Value::Kind::Array:
      w.begin_array();
      for (const auto& item : v.as_array()) write_value(w, item);
      w.end_array();
      break;
    case Value::Kind::Object:
      w.begin_object();
      for (const auto& [key, item] : v.as_object()) {
        w.key(key);
        write_value(w, item);
      }
      w.end_object();
      break;
  }
}

std::string write_text(const Value& value, Writer::Style style) {
  Writer w(style);
  write_value(w, value);
  return w.take();
}

}  // namespace

void write(Writer& writer, const Value& value) { write_value(writer, value); }

std::string to_compact_text(const Value& value) { return write_text(value, Writer::Style::Compact); }
std::string to_pretty_text(const Value& value) { return write_text(value, Writer::Style::Pretty); }

}  // namespace json
