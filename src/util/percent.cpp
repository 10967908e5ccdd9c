/*
 * Decodes escapes to raw bytes first and checks UTF-8 only on the whole result, because one
 * character may span several escapes: "%C3%A9" is a single é.
 */
#include "util/percent.h"

#include "util/utf8.h"

namespace util {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, PercentDecoding mode) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" with fewer than two characters after it falls through and is copied.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  if (!validate_utf8(bytes)) return bytes;
  if (mode == PercentDecoding::Strict) return std::nullopt;
  return decode_utf8_lossy(bytes);
}

// Dereferenced unchecked: only Strict yields nullopt.
std::string percent_decode_lossy(std::string_view text) { return *percent_decode(text, PercentDecoding::Lossy); }

}  // namespace util
