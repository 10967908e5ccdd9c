#pragma once

// Writes JSON text in one of two styles: compact (no white space at all) or
// pretty (one member or element per line, two spaces per level, `[]` and
// `{}` for empty containers, no newline at the end).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace json {

//! JSON text already written in the compact style, handed on as it stands:
//! a reply written straight from a large record, without copying the
//! record first.
struct CompactText {
  std::string text;
};

class Writer {
 public:
  enum class Style { Compact, Pretty };

  explicit Writer(Style style) : m_style(style) {}

  void null();
  void boolean(bool b);
  void signed_integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double d);
  //! A 32-bit float with the shortest digits that read back to it.
  void number(float f);
  //! Writes a JSON string: quotes, backslashes and control characters are
  //! escaped, everything else (non-ASCII, "/") is written as it is. Bytes
  //! that are not UTF-8 are written as U+FFFD, so output is always valid.
  void string(std::string_view s);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  std::string take() { return std::move(m_out); }
  const std::string& text() const { return m_out; }

  //! From now on hands the text written so far to `sink` whenever it has
  //! grown past `chunk` bytes, so that a large value never stands whole in
  //! memory; `finish` hands over the rest.
  void stream_to(std::function<void(std::string_view)> sink, std::size_t chunk = std::size_t{1} << 20);
  void finish();

 private:
  void spill_if_large();
  void before_value();
  void append_quoted(std::string_view s);
  void newline_indent();

  Style m_style;
  std::string m_out;
  // One entry per open container: whether it holds anything yet.
  std::vector<bool> m_has_items;
  bool m_after_key = false;
  std::function<void(std::string_view)> m_sink;
  std::size_t m_chunk = 0;
};

}  // namespace json
