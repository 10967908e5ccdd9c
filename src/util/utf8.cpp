/*
 * Checks, encodes and repairs UTF-8 without keeping state between calls. validate_utf8 walks the
 * input and stops at the first fault, giving its offset and, unless the input merely ended too
 * soon, its length. decode_utf8_lossy calls it again and again on what is left, using those two
 * numbers to copy the good prefix and step over the fault.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace util {
namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Puts six bits in each trailing byte and the rest in the lead byte: U+20AC becomes E2 82 AC.
// Surrogates are not checked here; one would come out as three bytes that validate_utf8 rejects.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string Utf8Error::describe() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      // The mask is the same for all eight bytes, so byte order does not matter; the code below
      // then finds the non-ASCII byte singly.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The skip may have consumed the input exactly, leaving no data[i] to read.
    if (i >= size) break;
    const std::size_t start = i;
    const unsigned char first = data[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    // Second-byte ranges exclude overlong forms, surrogates and values above
    // U+10FFFF; a fault reports how many bytes formed a valid prefix.
    unsigned char low = 0x80, high = 0xBF;
    std::size_t width;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      if (first == 0xE0) low = 0xA0;
      if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) low = 0x90;
      if (first == 0xF4) high = 0x8F;
    } else {
      return Utf8Error{start, 1};
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (start + k >= size) return Utf8Error{start, std::nullopt};
      const unsigned char byte = data[start + k];
      const bool ok = k == 1 ? byte >= low && byte <= high : is_continuation(byte);
      // Only the k bytes before the bad one count: E2 82 41 gives length 2, so a lossy decode
      // still keeps the 41.
      if (!ok) return Utf8Error{start, k};
    }
    i = start + width;
  }
  return std::nullopt;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    auto error = validate_utf8(bytes);
    if (!error) {
      out += bytes;
      break;
    }
    out += bytes.substr(0, error->valid_up_to);
    out += k_replacement;
    // An incomplete sequence reaches the end of the input, so one replacement stands for all of
    // it.
    if (!error->error_len) break;
    bytes.remove_prefix(error->valid_up_to + *error->error_len);
  }
  return out;
}

}  // namespace util
