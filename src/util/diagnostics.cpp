/*
 * Builds the quoted forms of texts and lists and writes finished lines to standard error.
 * debug_quoted alternates between the longest valid UTF-8 run and the broken bytes behind it,
 * until the input is used up. debug_list quotes its items through it.
 */
#include "util/diagnostics.h"

#include "util/utf8.h"

#include <unistd.h>

#include <cstdio>

namespace util {

void print_diagnostic(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // The line break is already in the text, so one write normally carries both. A partial write
  // goes on with the remainder; an error drops it silently.
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string debug_quoted(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    auto fault = util::validate_utf8(bytes);
    std::string_view valid = bytes.substr(0, fault ? fault->valid_up_to : bytes.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(valid[i]);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default: {
          // C0 controls, DEL and the C1 controls (U+0080..U+009F, two bytes
          // in UTF-8 starting with 0xC2) are written as \u{..}.
          char buffer[16];
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
            out += buffer;
          } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned char>(valid[i + 1]));
            out += buffer;
            ++i;
          } else {
            out.push_back(static_cast<char>(c));
          }
        }
      }
    }
    bytes.remove_prefix(valid.size());
    if (!fault) break;
    // No error length means a sequence cut off by the end of the input, so all remaining bytes are
    // shown as hex.
    std::size_t bad = fault->error_len.value_or(bytes.size());
    for (std::size_t i = 0; i < bad; ++i) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(bytes[i]));
      out += buffer;
    }
    bytes.remove_prefix(bad);
  }
  out += "\"";
  return out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(items[i]);
  }
  return out + "]";
}

}  // namespace util
