#pragma once

// The pull reader over JSON text. Typed decoding (json/codec.h) drives it
// value by value, so the first problem in stream order is the one reported:
// a wrong type early in a document wins over a syntax error further on.
//
// Error texts and positions follow one rule set throughout, because users
// see them verbatim ("missing field `k` at line 1 column 2"): the column is
// the byte offset in the line where reading stopped. Errors raised while
// looking at a byte ("trailing characters", "expected value") count that
// byte as read; errors about a value already read point just past it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace json {

//! A decoding failure: the message, and where in the text it happened
//! (line 0 when not known yet, or when decoding a Value).
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  //! "message at line L column C", or the message alone without position.
  std::string text() const;
};

//! A number as the reader found it.
struct Number {
  enum class Kind { PosInt, NegInt, Float } kind = Kind::PosInt;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// How serde-style messages describe a value that was found.
std::string unexpected_null();
std::string unexpected_bool(bool b);
std::string unexpected_number(const Number& n);
std::string unexpected_string(std::string_view s);
std::string unexpected_of(const Value& v);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

class TextReader {
 public:
  explicit TextReader(std::string_view text) : m_text(text) {}

  //! Skips white space; returns the next byte, or -1 at the end of text.
  int peek_ws();
  //! The next byte without skipping (-1 at the end).
  int peek() const { return m_index < m_text.size() ? static_cast<unsigned char>(m_text[m_index]) : -1; }
  void eat() { ++m_index; }
  std::size_t index() const { return m_index; }

  // Failures. Each stores the error (the first one stays) and returns false.
  //! Positioned at the byte being looked at, counted as read.
  bool fail_peek(std::string message);
  //! Positioned where reading stands now.
  bool fail_here(std::string message);
  //! Without position; fix_position() adds the current one later.
  bool fail_custom(std::string message);
  //! Gives a pending error without position the current position.
  void fix_position();
  //! The "invalid type" failure for the value that starts at the next byte;
  //! reads the value's first token so the position points past it.
  bool fail_invalid_type(std::string_view expected);

  const Error& error() const { return m_error; }
  bool failed() const { return m_failed; }

  // Tokens. The opening byte ('"', '-', the first letter) is already eaten.
  bool parse_string(std::string& out);
  bool parse_ident(std::string_view rest);
  bool parse_number(bool positive, Number& out);

  //! Reads any value into `out`.
  bool parse_value(Value& out);
  //! Reads and discards one well-formed value.
  bool skip_value();

  // Containers. enter_*() eats the bracket (the caller has peeked it).
  bool enter_container();
  void leave_container() { ++m_remaining_depth; }
  //! 1: a key was read into `key` (colon not yet read); 0: the object ends
  //! here ('}' not eaten); -1: failure.
  int next_key(bool& first, std::string& key);
  bool object_colon();
  //! 1: an element follows; 0: the array ends here; -1: failure.
  int next_element(bool& first);
  //! Eats the closing bracket; reports what stands in its place otherwise.
  bool end_map();
  bool end_seq();
  //! After the top value: only white space may follow.
  bool end();

 private:
  void locate(std::size_t index, Error& error) const;
  bool set_error(std::string message, std::size_t position_index, bool positioned);

  std::string_view m_text;
  std::size_t m_index = 0;
  int m_remaining_depth = 128;
  bool m_failed = false;
  Error m_error;
};

}  // namespace json
