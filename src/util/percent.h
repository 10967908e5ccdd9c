#pragma once

// Percent-decoding of URI paths: the one decoder, shared by the page's own
// scheme and the project-file schemes.
//
// Each "%" followed by two hexadecimal digits becomes that byte; any other
// "%" stays as it is, and "+" stays "+" (it means a space only in form data,
// never in a path). The bytes are then read as UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace util {

enum class PercentDecoding {
  //! Bytes that are not UTF-8 make the whole text invalid: nothing.
  Strict,
  //! Each maximal invalid byte sequence becomes U+FFFD; never nothing.
  Lossy,
};

std::optional<std::string> percent_decode(std::string_view text, PercentDecoding mode);

//! percent_decode in the lossy mode, which always has a result.
std::string percent_decode_lossy(std::string_view text);

}  // namespace util
