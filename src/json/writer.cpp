/*
 * Builds JSON text in a buffer, optionally handing it to a sink in pieces. Values pass through
 * before_value, which places the comma and line break an array element needs, while key does the
 * same for object members and marks the next value as belonging to it. The stack of open
 * containers drives both separators and indentation, so begin and end calls must pair up and each
 * member needs key before its value.
 */
#include "json/writer.h"

#include <charconv>

#include "json/number_text.h"
#include "json/plain_bytes.h"

namespace json {

void Writer::newline_indent() {
  m_out.push_back('\n');
  m_out.append(m_has_items.size() * 2, ' ');
}

void Writer::stream_to(std::function<void(std::string_view)> sink, std::size_t chunk) {
  m_sink = std::move(sink);
  m_chunk = chunk;
}

// Needed after the last value when streaming, since text written after the last spill is still in
// the buffer.
void Writer::finish() {
  if (m_sink && !m_out.empty()) m_sink(m_out);
  m_out.clear();
}

// Runs before a value or key is written, so one long string can take the buffer well past m_chunk.
// Clearing the buffer loses no separator state, which lives in m_has_items and m_after_key.
void Writer::spill_if_large() {
  if (!m_sink || m_out.size() < m_chunk) return;
  m_sink(m_out);
  m_out.clear();
}

void Writer::before_value() {
  spill_if_large();
  // key has already written the separator and indentation for this value.
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_has_items.empty()) return;
  // An array element.
  if (m_has_items.back()) m_out.push_back(',');
  m_has_items.back() = true;
  if (m_style == Style::Pretty) newline_indent();
}

void Writer::null() {
  before_value();
  m_out += "null";
}

void Writer::boolean(bool b) {
  before_value();
  m_out += b ? "true" : "false";
}

void Writer::signed_integer(std::int64_t v) {
  before_value();
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so 24 are enough.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  m_out.append(buffer, result.ptr);
}

void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  m_out.append(buffer, result.ptr);
}

void Writer::number(double d) {
  before_value();
  m_out += format_double(d);
}

void Writer::number(float f) {
  before_value();
  m_out += format_float(f);
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(s);
}

// Bytes that need no change gather in a run starting at `run` and are copied together; flush
// writes the run out before each escape or replacement, and `run` then restarts after that byte.
void Writer::append_quoted(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  m_out.reserve(m_out.size() + s.size() + 2);
  m_out.push_back('"');
  const auto* data = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  std::size_t run = 0;  // start of the pending run of plain bytes
  auto flush = [&](std::size_t end) { m_out.append(s.substr(run, end - run)); };
  while (i < s.size()) {
    // Eight plain bytes at a time: no control character, quote, backslash
    // or byte above ASCII among them. Long texts (whole documents in
    // checkpoints and proposals) are mostly such runs.
    while (i + 8 <= s.size() && detail::is_plain_word(data + i)) i += 8;
    if (i >= s.size()) break;
    unsigned char c = data[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Keep valid UTF-8 sequences; replace anything else.
      std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      bool valid = need != 0 && c <= 0xF4 && i + need <= s.size();
      for (std::size_t k = 1; valid && k < need; ++k) valid = (data[i + k] & 0xC0) == 0x80;
      if (valid && need == 3) {
        unsigned char c1 = data[i + 1];
        // Rejects three-byte overlong forms (E0 below A0) and surrogates (ED from A0 up).
        valid = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
      } else if (valid && need == 4) {
        unsigned char c1 = data[i + 1];
        // Rejects four-byte overlong forms and code points above U+10FFFF.
        valid = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
      }
      if (valid) {
        i += need;
        continue;
      }
      // Only this one byte is replaced and scanning resumes at the next, so a cut-off E2 82 yields
      // two U+FFFD.
      flush(i);
      m_out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': m_out += "\\\""; break;
      case '\\': m_out += "\\\\"; break;
      case '\b': m_out += "\\b"; break;
      case '\f': m_out += "\\f"; break;
      case '\n': m_out += "\\n"; break;
      case '\r': m_out += "\\r"; break;
      case '\t': m_out += "\\t"; break;
      default:
        m_out += "\\u00";
        m_out.push_back(hex[c >> 4]);
        m_out.push_back(hex[c & 0xF]);
    }
    run = ++i;
  }
  flush(i);
  m_out.push_back('"');
}

void Writer::begin_object() {
  before_value();
  m_out.push_back('{');
  m_has_items.push_back(false);
}

void Writer::key(std::string_view k) {
  spill_if_large();
  if (m_has_items.back()) m_out.push_back(',');
  m_has_items.back() = true;
  if (m_style == Style::Pretty) newline_indent();
  append_quoted(k);
  m_out += m_style == Style::Pretty ? ": " : ":";
  m_after_key = true;
}

void Writer::end_object() {
  bool had_items = m_has_items.back();
  // Popping before the line break puts the closing brace at the parent's indentation.
  m_has_items.pop_back();
  if (had_items && m_style == Style::Pretty) newline_indent();
  m_out.push_back('}');
}

void Writer::begin_array() {
  before_value();
  m_out.push_back('[');
  m_has_items.push_back(false);
}

void Writer::end_array() {
  bool had_items = m_has_items.back();
  m_has_items.pop_back();
  if (had_items && m_style == Style::Pretty) newline_indent();
  m_out.push_back(']');
}

}  // namespace json
